/*
 * Derives X25519 keys from Ed25519 ones: the secret by hashing the seed and clamping, the public
 * by a field map on the selected or a given implementation.
 */
#include "curve25519.h"

#include "../sha512/sha512.h"

namespace tamberlin {

void clamp_scalar(std::uint8_t k[KEY_LEN]) {
  k[0] &= 0xF8;
  // A byte of 0xFF becomes 0x3F here and 0x7F below.
  k[31] &= 0x3F;
  k[31] |= 0x40;
}

Key convert_secret_key(const Key& seed) {
  ct::Wiped<std::uint8_t[SHA512_LEN]> digest;
  sha512(seed.bytes, KEY_LEN, digest.value);
  Key secret;
  for (std::size_t i = 0; i < KEY_LEN; ++i) secret.bytes[i] = digest.value[i];
  clamp_scalar(secret.bytes);
  return secret;
}

Key convert_public_key(const Key& ed25519_public, const CurveImpl& impl) {
  Key u;
  impl.montgomery_u(u.bytes, ed25519_public.bytes);
  return u;
}

Key convert_public_key(const Key& ed25519_public) {
  return convert_public_key(ed25519_public, curve_selected());
}

}  // namespace tamberlin
