#include "field25519_adx.h"

#include "../bytes.h"
#include "../ct.h"
#include "field25519_invert.h"

namespace tamberlin::fe_adx {
namespace {

using u128 = unsigned __int128;

// r += c over four limbs; the carry out is returned.
inline std::uint64_t add_small(std::uint64_t r[4], std::uint64_t c) {
  u128 t = c;
  for (int i = 0; i < 4; ++i) {
    t += r[i];
    r[i] = static_cast<std::uint64_t>(t);
    t >>= 64;
  }
  return static_cast<std::uint64_t>(t);
}

// The value stays in registers for the whole run of squarings.
TAMBERLIN_TARGET_BMI2_ADX inline void square_times(Element& h, const Element& f, int n) {
  std::uint64_t x0 = f.limb[0], x1 = f.limb[1], x2 = f.limb[2], x3 = f.limb[3];
  for (int i = 0; i < n; ++i) square_limbs(x0, x1, x2, x3);
  h.limb[0] = x0;
  h.limb[1] = x1;
  h.limb[2] = x2;
  h.limb[3] = x3;
}

}  // namespace

void from_bytes(Element& h, const std::uint8_t s[32]) {
  h.limb[0] = bytes::load_le64(s);
  h.limb[1] = bytes::load_le64(s + 8);
  h.limb[2] = bytes::load_le64(s + 16);
  h.limb[3] = bytes::load_le64(s + 24) & 0x7FFFFFFFFFFFFFFF;
}

void to_bytes(std::uint8_t s[32], const Element& h) {
  std::uint64_t v[4] = {h.limb[0], h.limb[1], h.limb[2], h.limb[3]};

  // Bit 255 comes back as 19: the value is then below 2^255 + 19 < 2p.
  const std::uint64_t top = v[3] >> 63;
  v[3] &= 0x7FFFFFFFFFFFFFFF;
  add_small(v, 19 * top);

  // value + 19 reaches 2^255 exactly when value >= p, and value - p is then value + 19 with bit
  // 255 dropped.
  std::uint64_t w[4] = {v[0], v[1], v[2], v[3]};
  add_small(w, 19);
  const std::uint64_t reduce = ct::mask_from_bit(w[3] >> 63);
  w[3] &= 0x7FFFFFFFFFFFFFFF;
  for (int i = 0; i < 4; ++i) bytes::store_le64(s + 8 * i, (w[i] & reduce) | (v[i] & ~reduce));
  // Both hold the result, which may be the message key.
  ct::wipe(v, sizeof v);
  ct::wipe(w, sizeof w);
}

namespace {
// Out of line: the chain itself is compiled for any x86-64, and a function carrying BMI2 and ADX
// cannot be inlined into it. About twenty calls per inversion, against 265 field operations.
struct Ops {
  using Element = fe_adx::Element;
  TAMBERLIN_TARGET_BMI2_ADX static void square(Element& h, const Element& f) { fe_adx::square(h, f); }
  TAMBERLIN_TARGET_BMI2_ADX static void square_times(Element& h, const Element& f, int n) {
    fe_adx::square_times(h, f, n);
  }
  TAMBERLIN_TARGET_BMI2_ADX static void mul(Element& h, const Element& f, const Element& g) { fe_adx::mul(h, f, g); }
};
}  // namespace

// Out of line on purpose: an inversion runs once per operation, and inlining its 265 steps
// into each caller would only grow the code.
void invert(Element& h, const Element& f) { invert_chain<Ops>(h, f); }

}  // namespace tamberlin::fe_adx
