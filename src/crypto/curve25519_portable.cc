// The curve operations on the portable five-limb field.
#include "curve25519_impl.h"
#include "field25519.h"

namespace tamberlin {
namespace {

// (A - 2) / 4 for Curve25519's A = 486662.
constexpr std::uint32_t A24 = 121665;

// Everything that depends on the secret, kept together so one wipe clears it.
struct Ladder {
  fe::Element x1, x2, z2, x3, z3;
  fe::Element a, aa, b, bb, e, c, d, da, cb;
};

void x25519(std::uint8_t out[KEY_LEN], const std::uint8_t k[KEY_LEN],
            const std::uint8_t u[KEY_LEN]) {
  Ladder l;
  fe::from_bytes(l.x1, u);  // bit 255 dropped, u >= p left to the arithmetic
  l.x2 = {{1, 0, 0, 0, 0}};
  l.z2 = {{0, 0, 0, 0, 0}};
  l.x3 = l.x1;
  l.z3 = {{1, 0, 0, 0, 0}};

  // Bit 255 is clear after clamping, so the ladder starts below it; every step runs.
  std::uint64_t previous = 0;
  for (int t = 254; t >= 0; --t) {
    const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    const std::uint64_t swap = ct::mask_from_bit(bit ^ previous);
    fe::cswap(l.x2, l.x3, swap);
    fe::cswap(l.z2, l.z3, swap);
    previous = bit;

    // RFC 7748's step, grouped so that independent operations sit together: the sums and
    // differences, the four products they feed, then what those feed.
    fe::add(l.a, l.x2, l.z2);
    fe::sub(l.b, l.x2, l.z2);
    fe::add(l.c, l.x3, l.z3);
    fe::sub(l.d, l.x3, l.z3);
    fe::mul(l.da, l.d, l.a);
    fe::mul(l.cb, l.c, l.b);
    fe::square(l.aa, l.a);
    fe::square(l.bb, l.b);
    fe::add(l.x3, l.da, l.cb);
    fe::sub(l.z3, l.da, l.cb);
    fe::sub(l.e, l.aa, l.bb);
    fe::mul(l.x2, l.aa, l.bb);
    fe::mul_small(l.z2, l.e, A24);
    fe::square(l.x3, l.x3);
    fe::square(l.z3, l.z3);
    fe::add(l.z2, l.z2, l.aa);
    fe::mul(l.z2, l.z2, l.e);
    fe::mul(l.z3, l.z3, l.x1);
  }
  const std::uint64_t last = ct::mask_from_bit(previous);
  fe::cswap(l.x2, l.x3, last);
  fe::cswap(l.z2, l.z3, last);

  fe::invert(l.z2, l.z2);  // z2 = 0 gives 0, hence the all-zero key
  fe::mul(l.x2, l.x2, l.z2);
  fe::to_bytes(out, l.x2);
  ct::wipe(&l, sizeof l);
}

void montgomery_u(std::uint8_t out[KEY_LEN], const std::uint8_t ed25519_public[KEY_LEN]) {
  // The sign of x in bit 255 is dropped by from_bytes; y is taken modulo p without a check.
  fe::Element y, num, den;
  fe::from_bytes(y, ed25519_public);
  const fe::Element one = {{1, 0, 0, 0, 0}};
  fe::add(num, one, y);
  fe::sub(den, one, y);
  fe::invert(den, den);  // 1 - y = 0 inverts to 0, so u = 0 there
  fe::mul(num, num, den);
  fe::to_bytes(out, num);
}

bool available() { return true; }

}  // namespace

const CurveImpl CURVE_PORTABLE = {"portable", available, x25519, montgomery_u};

}  // namespace tamberlin
