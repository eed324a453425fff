#include "curve25519.h"

namespace tamberlin {

Key derive_shared_key(const Key& secret, const Key& peer_public, const CurveImpl& impl) {
  Key k = secret;
  clamp_scalar(k.bytes);
  Key shared;
  impl.x25519(shared.bytes, k.bytes, peer_public.bytes);
  return shared;
}

Key derive_shared_key(const Key& secret, const Key& peer_public) {
  return derive_shared_key(secret, peer_public, curve_selected());
}

}  // namespace tamberlin
