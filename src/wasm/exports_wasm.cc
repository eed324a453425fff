// The C interface the JavaScript glue calls. The module's memory is fixed: one call's state, a
// small area for keys, nonce and tag, and a window through which the glue passes a message piece
// by piece; nothing is allocated, so memory never grows whatever the message's length. The glue
// checks arguments and sizes, copies pieces in and out, and turns outcomes into the addon's
// errors; it learns every size, code and text it needs from tamberlin_describe.
//
// A call: begin (keys in the area), pieces, finish, then tamberlin_end, which wipes everything
// the call touched. Opening hashes every piece first, compares the tag here, and decrypts only
// after a match. Any use out of this order traps; the glue then discards the instance.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "crypto/curve25519/curve25519.h"
#include "crypto/ct.h"
#include "crypto/gcm/gcm.h"
#include "crypto/random/random.h"
#include "crypto/seal.h"
#include "host/texts.h"

#define TAMBERLIN_WASM_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace tamberlin {
namespace {

// What the glue is told of an operation.
enum Code : std::int32_t {
  CODE_OK = 0,
  CODE_REFUSED = 1,        // too long, or not authentic
  CODE_RANDOM_FAILED = 2,  // detail: the random source's error code
};

// The random source's code when the embedder's source throws: EIO, as a native build reports a
// source that gives nothing.
constexpr std::uint32_t RANDOM_SOURCE_THREW = 5;

// Bytes of message per piece: a whole number of blocks, large enough that a piece's call costs
// nothing beside its work, small enough to stay in cache between the copies.
constexpr std::size_t WINDOW_LEN = std::size_t{1} << 20;

// What the glue writes and reads.
struct Io {
  std::uint8_t keys[2 * KEY_LEN];  // own seed, peer key; a conversion's input and output
  std::uint8_t nonce[NONCE_LEN];
  std::uint8_t tag[TAG_LEN];  // after sealing the tag; before verifying the received one
  std::uint32_t detail;
  alignas(64) std::uint8_t window[WINDOW_LEN];
};
Io io;

enum class Phase { idle, sealing, sealed, hashing, verified, refused };

// The one call in progress: its GCM context and stream, built in place by begin.
struct Call {
  Phase phase = Phase::idle;
  // The furthest into the window this call wrote, for end to wipe.
  std::size_t used = 0;
  alignas(Gcm) unsigned char gcm[sizeof(Gcm)];
  alignas(GcmStream) unsigned char stream[sizeof(GcmStream)];

  Gcm& context() { return *std::launder(reinterpret_cast<Gcm*>(gcm)); }
  GcmStream& pieces() { return *std::launder(reinterpret_cast<GcmStream*>(stream)); }
};
Call call;

// Locals of the engine never reach linear memory, but objects whose address is taken live on
// the shadow stack below the caller's frame. Every operation has wiped its own secrets there;
// this clears whatever spill or copy is left in the depth the operations use.
constexpr std::size_t STACK_BURN = 16 * 1024;

__attribute__((noinline)) void burn_stack() {
  std::uint8_t area[STACK_BURN];
  ct::wipe(area, sizeof area);
}

void require(bool condition) {
  if (!condition) __builtin_trap();
}

Key key_at(const std::uint8_t* p) {
  Key k;
  std::memcpy(k.bytes, p, KEY_LEN);
  return k;
}

// A length the glue passed as a double: a whole number within GCM's limit.
bool valid_length(double n) {
  return n >= 0 && n <= static_cast<double>(GCM_MAX_TEXT) && n == static_cast<double>(static_cast<std::uint64_t>(n));
}

// Builds the context from the keys in the area, which are wiped at once.
void start_context() {
  require(call.phase == Phase::idle);
  ct::Wiped<Key> key;
  key.value = message_key(key_at(io.keys), key_at(io.keys + KEY_LEN));
  ct::wipe(io.keys, sizeof io.keys);
  new (call.gcm) Gcm(key.value);
}

// The stream over the context and the nonce in the area: the call is under way.
void start_stream(Phase phase) {
  new (call.stream) GcmStream(call.context(), io.nonce);
  call.phase = phase;
}

std::uint8_t* piece(std::size_t length) {
  require(length <= WINDOW_LEN);
  if (length > call.used) call.used = length;
  return io.window;
}

// Text of the description: one "n:NAME=number" or "t:NAME=text" per line.
class Description {
 public:
  void number(std::string_view name, std::uint64_t value) {
    append("n:");
    append(name);
    append("=");
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    append({digits, static_cast<std::size_t>(r.ptr - digits)});
    append("\n");
  }
  void text(std::string_view name, std::initializer_list<std::string_view> parts) {
    append("t:");
    append(name);
    append("=");
    for (std::string_view part : parts) append(part);
    append("\n");
  }
  const char* c_str() {
    bytes_[length_] = 0;
    return bytes_;
  }

 private:
  void append(std::string_view s) {
    require(length_ + s.size() < sizeof bytes_);
    std::memcpy(bytes_ + length_, s.data(), s.size());
    length_ += s.size();
  }
  char bytes_[2048];
  std::size_t length_ = 0;
};

const char* describe() {
  using namespace messages;
  static Description d;
  static const char* text = nullptr;
  if (text != nullptr) return text;
  d.number("KEY_LEN", KEY_LEN);
  d.number("NONCE_LEN", NONCE_LEN);
  d.number("TAG_LEN", TAG_LEN);
  d.number("SEAL_OVERHEAD", SEAL_OVERHEAD);
  d.number("GCM_MAX_TEXT", GCM_MAX_TEXT);
  d.number("WINDOW_LEN", WINDOW_LEN);
  d.number("IO_KEYS", reinterpret_cast<std::uintptr_t>(io.keys));
  d.number("IO_NONCE", reinterpret_cast<std::uintptr_t>(io.nonce));
  d.number("IO_TAG", reinterpret_cast<std::uintptr_t>(io.tag));
  d.number("IO_DETAIL", reinterpret_cast<std::uintptr_t>(&io.detail));
  d.number("IO_WINDOW", reinterpret_cast<std::uintptr_t>(io.window));
  d.number("CODE_OK", CODE_OK);
  d.number("CODE_REFUSED", CODE_REFUSED);
  d.number("CODE_RANDOM_FAILED", CODE_RANDOM_FAILED);
  d.number("RANDOM_SOURCE_THREW", RANDOM_SOURCE_THREW);
  d.text("NOT_ENOUGH_ARGUMENTS", {NOT_ENOUGH_ARGUMENTS});
  d.text("NOT_A_BYTE_ARRAY", {NOT_A_BYTE_ARRAY});
  d.text("INTERNAL_ERROR_PREFIX", {INTERNAL_ERROR_PREFIX, SEPARATOR});
  d.text("WRONG_KEY_LENGTH", {FAILED_RESULT_PHRASE, SEPARATOR, WRONG_KEY_LENGTH_DETAIL});
  d.text("REFUSED", {FAILED_RESULT_PHRASE, SEPARATOR, REFUSED_DETAIL});
  d.text("SHORT_SEALED", {SHORT_SEALED});
  d.text("RANDOM_FAILED", {RANDOM_FAILED});
  d.text("GCM", {gcm_selected().name});
  d.text("CURVE", {curve_selected().name});
  text = d.c_str();
  return text;
}

}  // namespace
}  // namespace tamberlin

using namespace tamberlin;

// Every size, address, code and text the glue uses.
TAMBERLIN_WASM_EXPORT(tamberlin_describe) const char* tamberlin_describe() { return describe(); }

// The key in the area's first half converted into its second half; tamberlin_end wipes both.
TAMBERLIN_WASM_EXPORT(tamberlin_convert_secret_key) void tamberlin_convert_secret_key() {
  require(call.phase == Phase::idle);
  const Key secret = convert_secret_key(key_at(io.keys));
  std::memcpy(io.keys + KEY_LEN, secret.bytes, KEY_LEN);
}

TAMBERLIN_WASM_EXPORT(tamberlin_convert_public_key) void tamberlin_convert_public_key() {
  require(call.phase == Phase::idle);
  const Key u = convert_public_key(key_at(io.keys));
  std::memcpy(io.keys + KEY_LEN, u.bytes, KEY_LEN);
}

// Sealing n bytes: draws the nonce into the area, after the keys are consumed.
TAMBERLIN_WASM_EXPORT(tamberlin_seal_begin) std::int32_t tamberlin_seal_begin(double n) {
  if (!valid_length(n)) return CODE_REFUSED;
  start_context();
  const std::uint32_t code = fill_random(std::span<std::uint8_t>(io.nonce));
  burn_stack();
  if (code != 0) {
    call.context().~Gcm();
    io.detail = code;
    return CODE_RANDOM_FAILED;
  }
  start_stream(Phase::sealing);
  return CODE_OK;
}

// Seals the window's first `length` bytes in place.
TAMBERLIN_WASM_EXPORT(tamberlin_seal_piece) void tamberlin_seal_piece(std::uint32_t length) {
  require(call.phase == Phase::sealing);
  std::uint8_t* at = piece(length);
  call.pieces().seal(at, at, length);
}

// The tag into the area.
TAMBERLIN_WASM_EXPORT(tamberlin_seal_finish) void tamberlin_seal_finish() {
  require(call.phase == Phase::sealing);
  call.pieces().finish(io.tag);
  call.phase = Phase::sealed;
}

// Opening c bytes of ciphertext under the nonce in the area.
TAMBERLIN_WASM_EXPORT(tamberlin_open_begin) std::int32_t tamberlin_open_begin(double c) {
  if (!valid_length(c)) return CODE_REFUSED;
  start_context();
  start_stream(Phase::hashing);
  burn_stack();
  return CODE_OK;
}

// Hashes the window's first `length` bytes of ciphertext.
TAMBERLIN_WASM_EXPORT(tamberlin_open_hash) void tamberlin_open_hash(std::uint32_t length) {
  require(call.phase == Phase::hashing);
  call.pieces().hash(piece(length), length);
}

// Compares the tag of everything hashed with the received one in the area, in constant time.
TAMBERLIN_WASM_EXPORT(tamberlin_open_verify) std::int32_t tamberlin_open_verify() {
  require(call.phase == Phase::hashing);
  ct::Wiped<std::uint8_t[TAG_LEN]> expected;
  call.pieces().finish(expected.value);
  const bool match = ct::bytes_equal(expected.value, io.tag, TAG_LEN) != 0;
  call.phase = match ? Phase::verified : Phase::refused;
  return match ? CODE_OK : CODE_REFUSED;
}

// Decrypts the window's first `length` bytes in place; only after a match.
TAMBERLIN_WASM_EXPORT(tamberlin_open_decrypt) void tamberlin_open_decrypt(std::uint32_t length) {
  require(call.phase == Phase::verified);
  std::uint8_t* at = piece(length);
  call.pieces().decrypt(at, at, length);
}

// Ends whatever call is in progress and wipes all it touched: context, stream, area, window.
TAMBERLIN_WASM_EXPORT(tamberlin_end) void tamberlin_end() {
  if (call.phase != Phase::idle) {
    call.pieces().~GcmStream();
    call.context().~Gcm();
    call.phase = Phase::idle;
  }
  ct::wipe(io.window, call.used);
  call.used = 0;
  ct::wipe(io.keys, sizeof io.keys);
  ct::wipe(io.nonce, sizeof io.nonce);
  ct::wipe(io.tag, sizeof io.tag);
  io.detail = 0;
  burn_stack();
}
