// Arithmetic modulo p = 2^255 - 19 on ten signed limbs of 26 and 25 bits (radix 2^25.5): every
// product is 32x32 -> 64 bits, the widest multiply of 32-bit targets such as WebAssembly, where
// the five-limb field's 128-bit products are library calls. Portable, constant time, no branches.
//
// Limb bounds: an element is "carried" when every limb is below 2^26 in magnitude. from_bytes,
// mul, square and mul_small give carried results; add and sub take carried inputs and give limbs
// below 2^27, which mul, square, mul_small and to_bytes accept. Outputs may alias inputs.
#pragma once

#include <cstdint>

namespace tamberlin::fe10 {

// Limb i has WIDTH[i] bits and weight 2^OFFSET[i]: 26 bits at even places, 25 at odd ones.
inline constexpr int WIDTH[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
inline constexpr int OFFSET[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

// Value = sum of limb[i] * 2^OFFSET[i], limbs of either sign, not necessarily below p.
struct Element {
  std::int32_t limb[10];
};

// Bit 255 is ignored; values from p to 2^255 - 1 are kept as they are and act as value - p.
void from_bytes(Element& h, const std::uint8_t s[32]);

// The fully reduced little-endian encoding, below p.
void to_bytes(std::uint8_t s[32], const Element& h);

inline void add(Element& h, const Element& f, const Element& g) {
  for (int i = 0; i < 10; ++i) h.limb[i] = f.limb[i] + g.limb[i];
}

inline void sub(Element& h, const Element& f, const Element& g) {
  for (int i = 0; i < 10; ++i) h.limb[i] = f.limb[i] - g.limb[i];
}

namespace detail {

// Rounds ten column sums into carried limbs; 2^255 = 19 (mod p) wraps the top carry. Each
// carry takes the nearest multiple, so limbs end within half their range of zero, and the
// column sums of mul stay below 2^63 in magnitude for factors below 2^27.
inline void carry_columns(Element& h, std::int64_t t[10]) {
  for (int i = 0; i < 9; ++i) {
    const std::int64_t c = (t[i] + (std::int64_t{1} << (WIDTH[i] - 1))) >> WIDTH[i];
    t[i + 1] += c;
    t[i] -= c * (std::int64_t{1} << WIDTH[i]);
  }
  std::int64_t c = (t[9] + (std::int64_t{1} << 24)) >> 25;
  t[9] -= c * (std::int64_t{1} << 25);
  t[0] += 19 * c;
  c = (t[0] + (std::int64_t{1} << 25)) >> 26;
  t[0] -= c * (std::int64_t{1} << 26);
  t[1] += c;
  for (int i = 0; i < 10; ++i) h.limb[i] = static_cast<std::int32_t>(t[i]);
}

}  // namespace detail

// The product of limbs i and j has weight 2^(OFFSET[i] + OFFSET[j]): that of column i + j, doubled
// when both are odd (two half bits), and past 2^255 it comes back times 19.
inline void mul(Element& h, const Element& f, const Element& g) {
  std::int64_t f2[10], g19[10], gg[10], ff[10];
  for (int i = 0; i < 10; ++i) {
    ff[i] = f.limb[i];
    f2[i] = (i & 1) ? 2 * ff[i] : ff[i];
    gg[i] = g.limb[i];
    g19[i] = 19 * gg[i];
  }
  std::int64_t t[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      const std::int64_t a = (i & j & 1) ? f2[i] : ff[i];
      const std::int64_t b = i + j >= 10 ? g19[j] : gg[j];
      t[(i + j) % 10] += a * b;
    }
  }
  detail::carry_columns(h, t);
}

// mul with f = g: each cross product once, doubled.
inline void square(Element& h, const Element& f) {
  std::int64_t ff[10];
  for (int i = 0; i < 10; ++i) ff[i] = f.limb[i];
  std::int64_t t[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = i; j < 10; ++j) {
      const std::int64_t k = ((i & j & 1) ? 2 : 1) * (i == j ? 1 : 2) * (i + j >= 10 ? 19 : 1);
      t[(i + j) % 10] += (k * ff[i]) * ff[j];
    }
  }
  detail::carry_columns(h, t);
}

// h = f * c for c below 2^32 (the ladder's 121665).
inline void mul_small(Element& h, const Element& f, std::uint32_t c) {
  std::int64_t t[10];
  for (int i = 0; i < 10; ++i) t[i] = std::int64_t{f.limb[i]} * c;
  detail::carry_columns(h, t);
}

// Exchanges f and g when mask is all ones, leaves them when it is zero.
inline void cswap(Element& f, Element& g, std::uint64_t mask) {
  const std::uint32_t m = static_cast<std::uint32_t>(mask);
  for (int i = 0; i < 10; ++i) {
    const std::uint32_t x = m & (static_cast<std::uint32_t>(f.limb[i]) ^ static_cast<std::uint32_t>(g.limb[i]));
    f.limb[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(f.limb[i]) ^ x);
    g.limb[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(g.limb[i]) ^ x);
  }
}

// h = f^(p-2): the inverse of any non-zero f, and 0 for f = 0. A fixed chain of 254 squarings
// and 11 multiplications.
void invert(Element& h, const Element& f);

}  // namespace tamberlin::fe10
