// The key conversions and X25519 against OpenSSL. Input: a (32) || b (32); more is ignored.
//
// - convert_public_key(b) equals u = (1 + y) / (1 - y) mod p computed with OpenSSL's big
//   numbers, y from bits 0-254 of b, unreduced; 1 - y = 0 gives u = 0.
// - derive_shared_key(a, b) equals OpenSSL's X25519(a, b). OpenSSL refuses an all-zero result:
//   it refuses exactly when ours is all zero.
// - convert_secret_key(a) is the first half of SHA-512(a), clamped.
// - The conversions agree: convert_public_key of the RFC 8032 public key of seed a equals
//   X25519(convert_secret_key(a), 9), by ours and by OpenSSL.
// Each curve implementation this processor runs is checked, and the one selected.
#include "crypto/curve25519/curve25519.h"
#include "fuzz_support.h"
#include "openssl_reference.h"

namespace {

using tamberlin::Key;
using tamberlin::KEY_LEN;

std::span<const std::uint8_t> bytes(const Key& k) { return {k.bytes, KEY_LEN}; }
std::span<const std::uint8_t> bytes(const std::uint8_t (&b)[KEY_LEN]) { return {b, KEY_LEN}; }

bool all_zero(const Key& k) {
  std::uint8_t any = 0;
  for (std::uint8_t b : k.bytes) any |= b;
  return any == 0;
}

// Our shared key against OpenSSL's answer for the same inputs.
void check_shared(const Key& ours, bool derived, const std::uint8_t (&reference)[KEY_LEN], const char* impl) {
  if (derived) {
    FUZZ_REQUIRE_SAME(bytes(ours), bytes(reference), impl);
  } else if (!all_zero(ours)) {
    std::printf("OpenSSL refused the shared key, %s gave one\n", impl);
    fuzz::print_hex("ours", bytes(ours));
    FUZZ_REQUIRE(all_zero(ours));
  }
}

// The code under test is branch-free, so libFuzzer sees no new coverage in the inputs that
// matter most and drops them from its corpus. A branch per kind of input keeps one of each.
volatile unsigned kinds_seen[5];

void note_kinds(const Key& b, bool derived, const std::uint8_t (&u)[KEY_LEN]) {
  bool high_ones = (b.bytes[31] & 0x7F) == 0x7F;
  for (std::size_t i = 1; i < 31; ++i) high_ones = high_ones && b.bytes[i] == 0xFF;
  if (high_ones && b.bytes[0] >= 0xED) kinds_seen[0] = kinds_seen[0] + 1;  // y or u not below p
  if (b.bytes[31] & 0x80) kinds_seen[1] = kinds_seen[1] + 1;
  if (!derived) kinds_seen[2] = kinds_seen[2] + 1;  // a small-order point
  bool u_small = true;
  for (std::size_t i = 1; i < KEY_LEN; ++i) u_small = u_small && u[i] == 0;
  if (u_small && u[0] == 0) kinds_seen[3] = kinds_seen[3] + 1;  // u = 0: y = 1 or y = -1
  if (u_small && u[0] == 1) kinds_seen[4] = kinds_seen[4] + 1;  // y = 0
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  if (size < 2 * KEY_LEN) return 0;
  Input input(data, size);
  const Key a = input.key();
  const Key b = input.key();

  std::uint8_t u_reference[KEY_LEN];
  openssl::montgomery_u(b.bytes, u_reference);
  std::uint8_t shared_reference[KEY_LEN];
  const bool derived = openssl::x25519(a.bytes, b.bytes, shared_reference);
  note_kinds(b, derived, u_reference);

  FUZZ_REQUIRE_SAME(bytes(tamberlin::convert_public_key(b)), bytes(u_reference), "convert_public_key");
  check_shared(tamberlin::derive_shared_key(a, b), derived, shared_reference, "derive_shared_key");
  for (const tamberlin::CurveImpl* impl : tamberlin::curve_available()) {
    FUZZ_REQUIRE_SAME(bytes(tamberlin::convert_public_key(b, *impl)), bytes(u_reference), impl->name);
    check_shared(tamberlin::derive_shared_key(a, b, *impl), derived, shared_reference, impl->name);
  }

  std::uint8_t digest[64];
  openssl::sha512(a.bytes, KEY_LEN, digest);
  digest[0] &= 0xF8;
  digest[31] = static_cast<std::uint8_t>((digest[31] & 0x3F) | 0x40);
  const Key secret = tamberlin::convert_secret_key(a);
  FUZZ_REQUIRE_SAME(bytes(secret), std::span<const std::uint8_t>(digest, KEY_LEN), "convert_secret_key");

  Key ed25519_public;
  openssl::ed25519_public(a.bytes, ed25519_public.bytes);
  std::uint8_t x25519_public[KEY_LEN];
  openssl::x25519_public(secret.bytes, x25519_public);
  const Key base = {{9}};
  FUZZ_REQUIRE_SAME(bytes(tamberlin::derive_shared_key(secret, base)), bytes(x25519_public), "X25519(secret, 9)");
  FUZZ_REQUIRE_SAME(bytes(tamberlin::convert_public_key(ed25519_public)), bytes(x25519_public),
                    "converted Ed25519 public key");
  return 0;
}
