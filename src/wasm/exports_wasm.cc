// The C interface the JavaScript glue calls: buffers in linear memory, the crypto library's
// operations, and their outcomes as numbers. The glue checks arguments and turns outcomes into
// the addon's errors; nothing here knows a text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/curve25519/curve25519.h"
#include "crypto/ct.h"
#include "crypto/seal.h"

#define TAMBERLIN_WASM_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace tamberlin {
namespace {

// What the glue is told of an operation; stable numbers, mirrored in wasm/engine.js.
enum Code : std::int32_t {
  CODE_OK = 0,
  CODE_REFUSED = 1,        // not authentic, too short for a tag, or too long
  CODE_SHORT_MESSAGE = 2,  // under NONCE_LEN bytes
  CODE_RANDOM_FAILED = 3,  // detail: the random source's error code
};

std::int32_t code_of(const SealOutcome& outcome, std::uint32_t* detail) {
  using Kind = SealOutcome::Kind;
  *detail = static_cast<std::uint32_t>(outcome.detail);
  switch (outcome.kind) {
    case Kind::ok:
      return CODE_OK;
    case Kind::short_message:
      return CODE_SHORT_MESSAGE;
    case Kind::random_failed:
      return CODE_RANDOM_FAILED;
    case Kind::too_long:
    case Kind::refused:
      return CODE_REFUSED;
  }
  return CODE_REFUSED;
}

Key key_at(const std::uint8_t* p) {
  Key k;
  std::memcpy(k.bytes, p, KEY_LEN);
  return k;
}

// The glue knows every result's length before the call and allocates it with the arguments.
class FixedSink final : public ResultSink {
 public:
  FixedSink(std::uint8_t* storage, std::size_t capacity) : storage_(storage), capacity_(capacity) {}
  std::uint8_t* allocate(std::size_t length) override {
    if (length > capacity_) __builtin_trap();
    return storage_;
  }

 private:
  std::uint8_t* storage_;
  std::size_t capacity_;
};

// Locals of the engine never reach linear memory, but objects whose address is taken live on
// the shadow stack below the caller's frame. Every operation has wiped its own secrets there;
// this clears whatever spill or copy is left in the depth the operations use.
constexpr std::size_t STACK_BURN = 16 * 1024;

__attribute__((noinline)) void burn_stack() {
  std::uint8_t area[STACK_BURN];
  ct::wipe(area, sizeof area);
}

}  // namespace
}  // namespace tamberlin

using namespace tamberlin;

// Storage for n bytes (at least one), or 0 when memory cannot grow.
TAMBERLIN_WASM_EXPORT(tamberlin_alloc) std::uint8_t* tamberlin_alloc(std::size_t n) {
  return static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
}

// Wipes n bytes and gives the storage back.
TAMBERLIN_WASM_EXPORT(tamberlin_free) void tamberlin_free(std::uint8_t* p, std::size_t n) {
  if (p == nullptr) return;
  if (n > 0) ct::wipe(p, n);
  std::free(p);
}

TAMBERLIN_WASM_EXPORT(tamberlin_convert_secret_key)
void tamberlin_convert_secret_key(const std::uint8_t* seed, std::uint8_t* out) {
  {
    const Key secret = convert_secret_key(key_at(seed));
    std::memcpy(out, secret.bytes, KEY_LEN);
  }
  burn_stack();
}

TAMBERLIN_WASM_EXPORT(tamberlin_convert_public_key)
void tamberlin_convert_public_key(const std::uint8_t* ed25519_public, std::uint8_t* out) {
  {
    const Key u = convert_public_key(key_at(ed25519_public));
    std::memcpy(out, u.bytes, KEY_LEN);
  }
  burn_stack();
}

// out has room for n + 28 bytes.
TAMBERLIN_WASM_EXPORT(tamberlin_seal)
std::int32_t tamberlin_seal(const std::uint8_t* seed, const std::uint8_t* peer, const std::uint8_t* plaintext,
                            std::size_t n, std::uint8_t* out, std::uint32_t* detail) {
  std::int32_t code;
  {
    FixedSink sink(out, n + SEAL_OVERHEAD);
    code = code_of(seal_message(message_key(key_at(seed), key_at(peer)), {plaintext, n}, sink), detail);
  }
  burn_stack();
  return code;
}

// out has room for n - 28 bytes when n >= 28.
TAMBERLIN_WASM_EXPORT(tamberlin_open)
std::int32_t tamberlin_open(const std::uint8_t* seed, const std::uint8_t* peer, const std::uint8_t* sealed,
                            std::size_t n, std::uint8_t* out, std::uint32_t* detail) {
  std::int32_t code;
  {
    FixedSink sink(out, n >= SEAL_OVERHEAD ? n - SEAL_OVERHEAD : 0);
    code = code_of(open_message(message_key(key_at(seed), key_at(peer)), {sealed, n}, sink), detail);
  }
  burn_stack();
  return code;
}

// The implementations this build chose, for the glue's backend report: "gcm/curve".
TAMBERLIN_WASM_EXPORT(tamberlin_gcm_name) const char* tamberlin_gcm_name() { return gcm_selected().name; }
TAMBERLIN_WASM_EXPORT(tamberlin_curve_name) const char* tamberlin_curve_name() { return curve_selected().name; }
