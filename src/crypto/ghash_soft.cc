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

// Carry-less 64x64 -> 128. Each operand is cut into five parts whose bits lie 5 apart; in the
// integer product of two parts every bit position of the result collects at most 13 terms, so
// the carries out of one used position stay within the four unused positions above it.
u128 clmul64(std::uint64_t a, std::uint64_t b) {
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
  return r;
}

// x * H in GCM's bit order. Both are held bit-reflected (x^k at bit 127 - k), so the
// carry-less product of the integers is the reflected field product, one bit short.
void gf_mul(std::uint64_t& xh, std::uint64_t& xl, const GhashSoftKey& key) {
  // Karatsuba: three 64x64 products.
  const u128 lo = clmul64(xl, key.lo);
  const u128 hi = clmul64(xh, key.hi);
  const u128 mid = clmul64(xl ^ xh, key.lo ^ key.hi) ^ lo ^ hi;
  std::uint64_t z0 = static_cast<std::uint64_t>(lo);
  std::uint64_t z1 = static_cast<std::uint64_t>(lo >> 64) ^ static_cast<std::uint64_t>(mid);
  std::uint64_t z2 = static_cast<std::uint64_t>(hi) ^ static_cast<std::uint64_t>(mid >> 64);
  std::uint64_t z3 = static_cast<std::uint64_t>(hi >> 64);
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

}  // namespace

void ghash_soft_init(GhashSoftKey& key, const std::uint8_t h[BLOCK_LEN]) {
  key.hi = bytes::load_be64(h);
  key.lo = bytes::load_be64(h + 8);
}

void ghash_soft(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                std::size_t length) {
  std::uint64_t yh = bytes::load_be64(y), yl = bytes::load_be64(y + 8);
  for (std::size_t off = 0; off + BLOCK_LEN <= length; off += BLOCK_LEN) {
    yh ^= bytes::load_be64(data + off);
    yl ^= bytes::load_be64(data + off + 8);
    gf_mul(yh, yl, key);
  }
  bytes::store_be64(y, yh);
  bytes::store_be64(y + 8, yl);
}

}  // namespace tamberlin
