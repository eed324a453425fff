#include "seal.h"

#include <cstring>

#include "curve25519/curve25519.h"

namespace tamberlin {

namespace {
using Kind = SealOutcome::Kind;
}  // namespace

Key message_key(const Key& seed, const Key& peer_ed25519_public, const CurveImpl& impl) {
  const Key secret = convert_secret_key(seed);
  const Key peer_u = convert_public_key(peer_ed25519_public, impl);
  return derive_shared_key(secret, peer_u, impl);
}

SealOutcome seal_message(const Key& key, std::span<const std::uint8_t> plaintext, ResultSink& result,
                         NonceSource nonce, const GcmImpl& impl) {
  Gcm gcm(key, impl);
  std::uint8_t iv[NONCE_LEN];
  if (const std::uint32_t code = nonce(std::span<std::uint8_t>(iv)); code != 0) return {Kind::random_failed, code};
  const std::size_t n = plaintext.size();
  if (static_cast<std::uint64_t>(n) > GCM_MAX_TEXT) return {Kind::too_long};

  std::uint8_t* out = result.allocate(n + SEAL_OVERHEAD);
  std::memcpy(out, iv, NONCE_LEN);
  gcm.seal(iv, plaintext.data(), out + NONCE_LEN, n, out + NONCE_LEN + n);
  return {Kind::ok};
}

SealOutcome open_message(const Key& key, std::span<const std::uint8_t> sealed, ResultSink& result,
                         const GcmImpl& impl) {
  if (sealed.size() < NONCE_LEN) return {Kind::short_message, sealed.size()};
  Gcm gcm(key, impl);
  // Each input byte is read exactly once; everything after works on copies.
  std::uint8_t iv[NONCE_LEN];
  std::memcpy(iv, sealed.data(), NONCE_LEN);
  const std::size_t body = sealed.size() - NONCE_LEN;
  if (body < TAG_LEN) return {Kind::refused};
  const std::size_t c = body - TAG_LEN;
  if (static_cast<std::uint64_t>(c) > GCM_MAX_TEXT) return {Kind::refused};

  std::uint8_t* out = result.allocate(c);
  std::uint8_t received[TAG_LEN];
  std::memcpy(received, sealed.data() + NONCE_LEN + c, TAG_LEN);

  // The tag is of the copy: computed from the very values stored into it, in the same pass.
  if (!gcm.open(iv, sealed.data() + NONCE_LEN, out, c, received)) return {Kind::refused};
  return {Kind::ok};
}

}  // namespace tamberlin
