// The curve operations on the four-limb MULX/ADCX/ADOX field. Whole operations carry the
// instruction set, so the field operations inline into them.
#include "curve25519.h"
#include "field25519_adx.h"

namespace tamberlin {
namespace {

// (A - 2) / 4 for Curve25519's A = 486662.
constexpr std::uint32_t A24 = 121665;

// Everything that depends on the secret, kept together so one wipe clears it.
struct Ladder {
  fe_adx::Element x1, x2, z2, x3, z3;
  fe_adx::Element a, aa, b, bb, e, c, d, da, cb;
};

TAMBERLIN_TARGET_BMI2_ADX void x25519(std::uint8_t out[KEY_LEN], const std::uint8_t k[KEY_LEN],
                                      const std::uint8_t u[KEY_LEN]) {
  Ladder l;
  fe_adx::from_bytes(l.x1, u);  // bit 255 dropped, u >= p left to the arithmetic
  l.x2 = {{1, 0, 0, 0}};
  l.z2 = {{0, 0, 0, 0}};
  l.x3 = l.x1;
  l.z3 = {{1, 0, 0, 0}};

  // Bit 255 is clear after clamping, so the ladder starts below it; every step runs.
  std::uint64_t previous = 0;
  for (int t = 254; t >= 0; --t) {
    const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    const std::uint64_t swap = ct::mask_from_bit(bit ^ previous);
    fe_adx::cswap(l.x2, l.x3, swap);
    fe_adx::cswap(l.z2, l.z3, swap);
    previous = bit;

    // RFC 7748's step, grouped so that independent operations sit together: the sums and
    // differences, the four products they feed, then what those feed. The x3 and z3 path (a
    // product, a squaring and a product after the sums) is the longest, so its squarings come
    // first after their sums, and z2's longer path before x2: about 3% on Zen 5, where the
    // processor does not look far enough ahead to find them on its own.
    fe_adx::add_sub_reduced(l.a, l.b, l.x2, l.z2);
    fe_adx::add_sub_reduced(l.c, l.d, l.x3, l.z3);
    fe_adx::mul(l.da, l.d, l.a);
    fe_adx::mul(l.cb, l.c, l.b);
    fe_adx::square(l.aa, l.a);
    fe_adx::square(l.bb, l.b);
    fe_adx::add_sub_reduced(l.x3, l.z3, l.da, l.cb);
    fe_adx::square(l.x3, l.x3);
    fe_adx::square(l.z3, l.z3);
    fe_adx::sub_reduced(l.e, l.aa, l.bb);
    fe_adx::mul_small_add(l.z2, l.e, A24, l.aa);
    fe_adx::mul(l.x2, l.aa, l.bb);
    fe_adx::mul(l.z3, l.z3, l.x1);
    fe_adx::mul(l.z2, l.z2, l.e);
  }
  const std::uint64_t last = ct::mask_from_bit(previous);
  fe_adx::cswap(l.x2, l.x3, last);
  fe_adx::cswap(l.z2, l.z3, last);

  fe_adx::invert(l.z2, l.z2);  // z2 = 0 gives 0, hence the all-zero key
  fe_adx::mul(l.x2, l.x2, l.z2);
  fe_adx::to_bytes(out, l.x2);
  ct::wipe(&l, sizeof l);
}

TAMBERLIN_TARGET_BMI2_ADX void montgomery_u(std::uint8_t out[KEY_LEN],
                                            const std::uint8_t ed25519_public[KEY_LEN]) {
  // The sign of x in bit 255 is dropped by from_bytes; y is taken modulo p without a check.
  fe_adx::Element y, num, den;
  fe_adx::from_bytes(y, ed25519_public);
  const fe_adx::Element one = {{1, 0, 0, 0}};
  fe_adx::add(num, one, y);
  fe_adx::sub(den, one, y);
  fe_adx::invert(den, den);  // 1 - y = 0 inverts to 0, so u = 0 there
  fe_adx::mul(num, num, den);
  fe_adx::to_bytes(out, num);
}

bool available() { return cpu_features().bmi2_adx; }

}  // namespace

const CurveImpl CURVE_ADX = {"adx", available, x25519, montgomery_u};

}  // namespace tamberlin
