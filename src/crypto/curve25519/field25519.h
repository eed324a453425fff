// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs; portable, constant time, no branches.
//
// Limb bounds: an element is "carried" when every limb is below 2^52. from_bytes, mul, square
// and mul_small give carried results; add and sub take carried inputs and give limbs below
// 2^54, which mul, square, mul_small and to_bytes accept. Outputs may alias inputs.
#pragma once

#include <cstdint>

namespace tamberlin::fe {

inline constexpr std::uint64_t LIMB_MASK = (std::uint64_t{1} << 51) - 1;

// Value = limb[0] + limb[1]*2^51 + ... + limb[4]*2^204, not necessarily below p.
struct Element {
  std::uint64_t limb[5];
};

// Bit 255 is ignored; values from p to 2^255 - 1 are kept as they are and act as value - p.
void from_bytes(Element& h, const std::uint8_t s[32]);

// The fully reduced little-endian encoding, below p.
void to_bytes(std::uint8_t s[32], const Element& h);

inline void add(Element& h, const Element& f, const Element& g) {
  for (int i = 0; i < 5; ++i) h.limb[i] = f.limb[i] + g.limb[i];
}

// Adds 4p before subtracting so no limb goes negative for any carried g.
inline void sub(Element& h, const Element& f, const Element& g) {
  constexpr std::uint64_t four_p0 = 4 * (LIMB_MASK - 18);
  constexpr std::uint64_t four_pi = 4 * LIMB_MASK;
  h.limb[0] = f.limb[0] + four_p0 - g.limb[0];
  for (int i = 1; i < 5; ++i) h.limb[i] = f.limb[i] + four_pi - g.limb[i];
}

// Inline so that the ladder and the inversion chain keep their temporaries in registers rather
// than paying a call per operation.
namespace detail {

using u128 = unsigned __int128;

// Folds five column sums back into carried limbs; 2^255 = 19 (mod p) wraps the top carry.
// With factors below 2^54 the top column stays below 5 * 2^108 + 2^62, so 19 times its carry
// plus a 51-bit limb still fits in 64 bits.
inline void carry_columns(Element& h, u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  t1 += t0 >> 51;
  t2 += t1 >> 51;
  t3 += t2 >> 51;
  t4 += t3 >> 51;
  std::uint64_t r0 = static_cast<std::uint64_t>(t0) & LIMB_MASK;
  std::uint64_t r1 = static_cast<std::uint64_t>(t1) & LIMB_MASK;
  const std::uint64_t r2 = static_cast<std::uint64_t>(t2) & LIMB_MASK;
  const std::uint64_t r3 = static_cast<std::uint64_t>(t3) & LIMB_MASK;
  const std::uint64_t r4 = static_cast<std::uint64_t>(t4) & LIMB_MASK;
  r0 += static_cast<std::uint64_t>(t4 >> 51) * 19;
  r1 += r0 >> 51;
  r0 &= LIMB_MASK;
  h.limb[0] = r0;
  h.limb[1] = r1;
  h.limb[2] = r2;
  h.limb[3] = r3;
  h.limb[4] = r4;
}

}  // namespace detail

inline void mul(Element& h, const Element& f, const Element& g) {
  using detail::u128;
  const std::uint64_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3],
                      f4 = f.limb[4];
  const std::uint64_t g0 = g.limb[0], g1 = g.limb[1], g2 = g.limb[2], g3 = g.limb[3],
                      g4 = g.limb[4];
  // Products past 2^255 come back multiplied by 19.
  const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;

  const u128 t0 =
      u128{f0} * g0 + u128{f1} * g4_19 + u128{f2} * g3_19 + u128{f3} * g2_19 + u128{f4} * g1_19;
  const u128 t1 =
      u128{f0} * g1 + u128{f1} * g0 + u128{f2} * g4_19 + u128{f3} * g3_19 + u128{f4} * g2_19;
  const u128 t2 =
      u128{f0} * g2 + u128{f1} * g1 + u128{f2} * g0 + u128{f3} * g4_19 + u128{f4} * g3_19;
  const u128 t3 = u128{f0} * g3 + u128{f1} * g2 + u128{f2} * g1 + u128{f3} * g0 + u128{f4} * g4_19;
  const u128 t4 = u128{f0} * g4 + u128{f1} * g3 + u128{f2} * g2 + u128{f3} * g1 + u128{f4} * g0;
  detail::carry_columns(h, t0, t1, t2, t3, t4);
}

inline void square(Element& h, const Element& f) {
  using detail::u128;
  const std::uint64_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3],
                      f4 = f.limb[4];
  const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
  const std::uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  const std::uint64_t f3_38 = 2 * f3_19, f4_38 = 2 * f4_19;

  const u128 t0 = u128{f0} * f0 + u128{f1} * f4_38 + u128{f2} * f3_38;
  const u128 t1 = u128{f0_2} * f1 + u128{f2} * f4_38 + u128{f3} * f3_19;
  const u128 t2 = u128{f0_2} * f2 + u128{f1} * f1 + u128{f3} * f4_38;
  const u128 t3 = u128{f0_2} * f3 + u128{f1_2} * f2 + u128{f4} * f4_19;
  const u128 t4 = u128{f0_2} * f4 + u128{f1_2} * f3 + u128{f2} * f2;
  detail::carry_columns(h, t0, t1, t2, t3, t4);
}

// h = f * c for c below 2^32 (the ladder's 121665).
inline void mul_small(Element& h, const Element& f, std::uint32_t c) {
  using detail::u128;
  detail::carry_columns(h, u128{f.limb[0]} * c, u128{f.limb[1]} * c, u128{f.limb[2]} * c,
                        u128{f.limb[3]} * c, u128{f.limb[4]} * c);
}

// Exchanges f and g when mask is all ones, leaves them when it is zero.
inline void cswap(Element& f, Element& g, std::uint64_t mask) {
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t x = mask & (f.limb[i] ^ g.limb[i]);
    f.limb[i] ^= x;
    g.limb[i] ^= x;
  }
}

// h = f^(p-2): the inverse of any non-zero f, and 0 for f = 0. A fixed chain of 254 squarings
// and 11 multiplications.
void invert(Element& h, const Element& f);

}  // namespace tamberlin::fe
