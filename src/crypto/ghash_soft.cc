#include "ghash_soft.h"

#include "bytes.h"
#include "ct.h"

namespace tamberlin {
namespace {

__extension__ typedef unsigned __int128 u128;

// Bits whose position is k mod 5, over 64 and over 128 bits.
constexpr std::uint64_t spaced64(unsigned k) {
  std::uint64_t m = 0;
  for (unsigned p = k; p < 64; p += 5) m |= std::uint64_t{1} << p;
  return m;
}
constexpr u128 spaced128(unsigned k) {
  u128 m = 0;
  for (unsigned p = k; p < 128; p += 5) m |= u128{1} << p;
  return m;
}
constexpr std::uint64_t SPACED64[5] = {spaced64(0), spaced64(1), spaced64(2), spaced64(3), spaced64(4)};
constexpr u128 SPACED128[5] = {spaced128(0), spaced128(1), spaced128(2), spaced128(3), spaced128(4)};

// A 128-bit carry-less product as two words.
struct Product {
  std::uint64_t lo, hi;
};

// Carry-less 64x64 -> 128. Each operand is cut into five parts whose bits lie 5 apart; in the
// integer product of two parts every bit position of the result collects at most 13 terms, so
// the carries out of one used position stay within the four unused positions above it.
Product clmul64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t as[5], bs[5];
  for (unsigned i = 0; i < 5; ++i) {
    as[i] = a & SPACED64[i];
    bs[i] = b & SPACED64[i];
  }
  u128 sum[5] = {};
  for (unsigned i = 0; i < 5; ++i) {
    for (unsigned j = 0; j < 5; ++j) sum[(i + j) % 5] ^= u128{as[i]} * bs[j];
  }
  u128 r = 0;
  for (unsigned k = 0; k < 5; ++k) r |= sum[k] & SPACED128[k];
  return {static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(r >> 64)};
}

// Carry-less 32x32 -> 64 from 64-bit products, for targets with no wider multiply (WebAssembly,
// where a 128-bit product is a library call). Four parts with bits 4 apart: a result position
// collects at most 8 terms, whose count fits below the next used position.
std::uint64_t clmul32(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t M32[4] = {0x11111111, 0x22222222, 0x44444444, 0x88888888};
  constexpr std::uint64_t M64[4] = {0x1111111111111111, 0x2222222222222222, 0x4444444444444444, 0x8888888888888888};
  std::uint64_t as[4], bs[4];
  for (unsigned i = 0; i < 4; ++i) {
    as[i] = a & M32[i];
    bs[i] = b & M32[i];
  }
  std::uint64_t r = 0;
  for (unsigned k = 0; k < 4; ++k) {
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < 4; ++i) sum ^= as[i] * bs[(k + 4 - i) % 4];
    r |= sum & M64[k];
  }
  return r;
}

// Carry-less 64x64 -> 128 from three 32-bit products (Karatsuba).
Product clmul64_by32(std::uint64_t a, std::uint64_t b) {
  const std::uint32_t a0 = static_cast<std::uint32_t>(a), a1 = static_cast<std::uint32_t>(a >> 32);
  const std::uint32_t b0 = static_cast<std::uint32_t>(b), b1 = static_cast<std::uint32_t>(b >> 32);
  const std::uint64_t lo = clmul32(a0, b0);
  const std::uint64_t hi = clmul32(a1, b1);
  const std::uint64_t mid = clmul32(a0 ^ a1, b0 ^ b1) ^ lo ^ hi;
  return {lo ^ (mid << 32), hi ^ (mid >> 32)};
}

// The three 64x64 products of a Karatsuba step: x_lo * h_lo, x_hi * h_hi, (x_lo + x_hi) * (h_lo + h_hi).
struct Products {
  Product lo, hi, m;
};

template <Product (*Clmul)(std::uint64_t, std::uint64_t)>
Products three_products(std::uint64_t xh, std::uint64_t xl, const GhashSoftKey& key) {
  return {Clmul(xl, key.lo), Clmul(xh, key.hi), Clmul(xl ^ xh, key.lo ^ key.hi)};
}

// Four carry-less 32x32 -> 64 products at once, one per 32-bit lane, as clmul32 computes one.
// Each 64-bit product of two zero-extended lanes is one instruction on 128-bit vectors
// (WebAssembly's i64x2.extmul, SSE2's pmuludq).
typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint64_t U64x2 __attribute__((vector_size(16)));

inline U64x2 low_lanes(U32x4 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), U64x2); }
inline U64x2 high_lanes(U32x4 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), U64x2); }

void clmul32x4(U32x4 a, U32x4 b, std::uint64_t out[4]) {
  constexpr std::uint32_t M32[4] = {0x11111111, 0x22222222, 0x44444444, 0x88888888};
  constexpr std::uint64_t M64[4] = {0x1111111111111111, 0x2222222222222222, 0x4444444444444444, 0x8888888888888888};
  U32x4 as[4], bs[4];
  for (unsigned i = 0; i < 4; ++i) {
    as[i] = a & M32[i];
    bs[i] = b & M32[i];
  }
  U64x2 low = {0, 0}, high = {0, 0};
  for (unsigned k = 0; k < 4; ++k) {
    U64x2 sum_low = {0, 0}, sum_high = {0, 0};
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned j = (k + 4 - i) % 4;
      sum_low ^= low_lanes(as[i]) * low_lanes(bs[j]);
      sum_high ^= high_lanes(as[i]) * high_lanes(bs[j]);
    }
    low |= sum_low & M64[k];
    high |= sum_high & M64[k];
  }
  out[0] = low[0];
  out[1] = low[1];
  out[2] = high[0];
  out[3] = high[1];
}

// The nine 32-bit products of the three Karatsuba products, in three vector passes.
Products three_products_x4(std::uint64_t xh, std::uint64_t xl, const GhashSoftKey& key) {
  const auto lo32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
  const auto hi32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
  const std::uint64_t xm = xl ^ xh, hm = key.lo ^ key.hi;
  std::uint64_t p[12];
  clmul32x4(U32x4{lo32(xl), hi32(xl), lo32(xl) ^ hi32(xl), lo32(xh)},
            U32x4{lo32(key.lo), hi32(key.lo), lo32(key.lo) ^ hi32(key.lo), lo32(key.hi)}, p);
  clmul32x4(U32x4{hi32(xh), lo32(xh) ^ hi32(xh), lo32(xm), hi32(xm)},
            U32x4{hi32(key.hi), lo32(key.hi) ^ hi32(key.hi), lo32(hm), hi32(hm)}, p + 4);
  clmul32x4(U32x4{lo32(xm) ^ hi32(xm), 0, 0, 0}, U32x4{lo32(hm) ^ hi32(hm), 0, 0, 0}, p + 8);
  // Each 64x64 product from its three 32-bit ones.
  const auto join = [](std::uint64_t lo, std::uint64_t hi, std::uint64_t m) {
    const std::uint64_t mid = m ^ lo ^ hi;
    return Product{lo ^ (mid << 32), hi ^ (mid >> 32)};
  };
  return {join(p[0], p[1], p[2]), join(p[3], p[4], p[5]), join(p[6], p[7], p[8])};
}

// x * H in GCM's bit order. Both are held bit-reflected (x^k at bit 127 - k), so the
// carry-less product of the integers is the reflected field product, one bit short.
template <Products (*Multiply)(std::uint64_t, std::uint64_t, const GhashSoftKey&)>
void gf_mul(std::uint64_t& xh, std::uint64_t& xl, const GhashSoftKey& key) {
  // Karatsuba: three 64x64 products.
  const Products p = Multiply(xh, xl, key);
  const Product lo = p.lo, hi = p.hi, m = p.m;
  const Product mid = {m.lo ^ lo.lo ^ hi.lo, m.hi ^ lo.hi ^ hi.hi};
  std::uint64_t z0 = lo.lo;
  std::uint64_t z1 = lo.hi ^ mid.lo;
  std::uint64_t z2 = hi.lo ^ mid.hi;
  std::uint64_t z3 = hi.hi;
  // Now x^k sits at bit 254 - k of z3:z2:z1:z0; one step left puts x^0..x^127 in z3:z2.
  z3 = (z3 << 1) | (z2 >> 63);
  z2 = (z2 << 1) | (z1 >> 63);
  z1 = (z1 << 1) | (z0 >> 63);
  z0 <<= 1;
  // z1:z0 holds L with x^128 L to fold back: x^128 = x^7 + x^2 + x + 1, and multiplying by x^s
  // is a right shift by s. The bits that L >> 1, >> 2, >> 7 push out are again of degree >= 128;
  // folded once more they land in the top word, where they are added before the shifts.
  const std::uint64_t spill = (z0 << 63) ^ (z0 << 62) ^ (z0 << 57);
  z1 ^= spill;
  const std::uint64_t rh = z1 ^ (z1 >> 1) ^ (z1 >> 2) ^ (z1 >> 7);
  const std::uint64_t rl = z0 ^ ((z0 >> 1) | (z1 << 63)) ^ ((z0 >> 2) | (z1 << 62)) ^ ((z0 >> 7) | (z1 << 57));
  xh = z3 ^ rh;
  xl = z2 ^ rl;
}

template <Products (*Multiply)(std::uint64_t, std::uint64_t, const GhashSoftKey&)>
void ghash_with(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data, std::size_t length) {
  std::uint64_t yh = bytes::load_be64(y), yl = bytes::load_be64(y + 8);
  for (std::size_t off = 0; off + BLOCK_LEN <= length; off += BLOCK_LEN) {
    yh ^= bytes::load_be64(data + off);
    yl ^= bytes::load_be64(data + off + 8);
    gf_mul<Multiply>(yh, yl, key);
  }
  bytes::store_be64(y, yh);
  bytes::store_be64(y + 8, yl);
}

}  // namespace

void ghash_soft_init(GhashSoftKey& key, const std::uint8_t h[BLOCK_LEN]) {
  key.hi = bytes::load_be64(h);
  key.lo = bytes::load_be64(h + 8);
}

void ghash_soft(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                std::size_t length) {
  ghash_with<three_products<clmul64>>(key, y, data, length);
}

void ghash_soft32(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                  std::size_t length) {
  ghash_with<three_products<clmul64_by32>>(key, y, data, length);
}

void ghash_soft32x4(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                    std::size_t length) {
  ghash_with<three_products_x4>(key, y, data, length);
}

}  // namespace tamberlin
