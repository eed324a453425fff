#include "field25519.h"

#include "../bytes.h"
#include "../ct.h"
#include "field25519_invert.h"

namespace tamberlin::fe {
namespace {

inline void square_times(Element& h, const Element& f, int n) {
  square(h, f);
  for (int i = 1; i < n; ++i) square(h, h);
}

}  // namespace

void from_bytes(Element& h, const std::uint8_t s[32]) {
  const std::uint64_t w0 = bytes::load_le64(s);
  const std::uint64_t w1 = bytes::load_le64(s + 8);
  const std::uint64_t w2 = bytes::load_le64(s + 16);
  const std::uint64_t w3 = bytes::load_le64(s + 24);
  h.limb[0] = w0 & LIMB_MASK;
  h.limb[1] = ((w0 >> 51) | (w1 << 13)) & LIMB_MASK;
  h.limb[2] = ((w1 >> 38) | (w2 << 26)) & LIMB_MASK;
  h.limb[3] = ((w2 >> 25) | (w3 << 39)) & LIMB_MASK;
  h.limb[4] = (w3 >> 12) & LIMB_MASK;  // drops bit 255
}

void to_bytes(std::uint8_t s[32], const Element& h) {
  std::uint64_t r0 = h.limb[0], r1 = h.limb[1], r2 = h.limb[2], r3 = h.limb[3], r4 = h.limb[4];

  // Carry once: limbs below 2^51 but for a small excess in r0, value below 2^255 + 2^8 < 2p.
  r1 += r0 >> 51;
  r0 &= LIMB_MASK;
  r2 += r1 >> 51;
  r1 &= LIMB_MASK;
  r3 += r2 >> 51;
  r2 &= LIMB_MASK;
  r4 += r3 >> 51;
  r3 &= LIMB_MASK;
  r0 += (r4 >> 51) * 19;
  r4 &= LIMB_MASK;

  // q = 1 exactly when value + 19 reaches 2^255, i.e. value >= p; then value - p is
  // value + 19 with bit 255 dropped.
  std::uint64_t q = (r0 + 19) >> 51;
  q = (r1 + q) >> 51;
  q = (r2 + q) >> 51;
  q = (r3 + q) >> 51;
  q = (r4 + q) >> 51;

  r0 += 19 * q;
  r1 += r0 >> 51;
  r0 &= LIMB_MASK;
  r2 += r1 >> 51;
  r1 &= LIMB_MASK;
  r3 += r2 >> 51;
  r2 &= LIMB_MASK;
  r4 += r3 >> 51;
  r3 &= LIMB_MASK;
  r4 &= LIMB_MASK;

  bytes::store_le64(s, r0 | (r1 << 51));
  bytes::store_le64(s + 8, (r1 >> 13) | (r2 << 38));
  bytes::store_le64(s + 16, (r2 >> 26) | (r3 << 25));
  bytes::store_le64(s + 24, (r3 >> 39) | (r4 << 12));
}

namespace {
// The chain's steps, inlined into it.
struct Ops {
  using Element = fe::Element;
  static void square(Element& h, const Element& f) { fe::square(h, f); }
  static void square_times(Element& h, const Element& f, int n) { fe::square_times(h, f, n); }
  static void mul(Element& h, const Element& f, const Element& g) { fe::mul(h, f, g); }
};
}  // namespace

void invert(Element& h, const Element& f) { invert_chain<Ops>(h, f); }

}  // namespace tamberlin::fe
