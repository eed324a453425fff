#include "crypto/x25519.h"

#include "crypto/convert.h"
#include "crypto/cpu_features.h"
#include "crypto/curve25519_impl.h"

namespace tamberlin {
namespace {

struct Available {
  const CurveImpl* impls[2];
  std::size_t count;
};

Available probe() {
  Available a{{&CURVE_PORTABLE}, 1};
#if defined(__x86_64__)
  if (cpu_features().bmi2_adx) a.impls[a.count++] = &CURVE_ADX;
#endif
  return a;
}

}  // namespace

std::span<const CurveImpl* const> curve_available() {
  // A function-local static: the first callers race safely and all see one list.
  static const Available available = probe();
  return {available.impls, available.count};
}

const CurveImpl& curve_selected() {
  static const CurveImpl& best = *curve_available().back();
  return best;
}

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
