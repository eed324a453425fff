#include "ghash.h"

#include <cstring>

#include "../bytes.h"
#include "../ct.h"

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

// The three 64x64 products of a Karatsuba step: x_lo * h_lo, x_hi * h_hi, (x_lo + x_hi) * (h_lo + h_hi).
struct Products {
  Product lo, hi, m;
};

template <Product (*Clmul)(std::uint64_t, std::uint64_t)>
Products three_products(std::uint64_t xh, std::uint64_t xl, const GhashSoftKey& key) {
  return {Clmul(xl, key.lo), Clmul(xh, key.hi), Clmul(xl ^ xh, key.lo ^ key.hi)};
}

// The 255-bit carry-less product z3:z2:z1:z0 of two bit-reflected field elements, reduced. Both
// are held bit-reflected (x^k at bit 127 - k), so the product of the integers is the reflected
// field product, one bit short.
void reduce(std::uint64_t z0, std::uint64_t z1, std::uint64_t z2, std::uint64_t z3, std::uint64_t& xh,
            std::uint64_t& xl) {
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

// x * H in GCM's bit order.
template <Products (*Multiply)(std::uint64_t, std::uint64_t, const GhashSoftKey&)>
void gf_mul(std::uint64_t& xh, std::uint64_t& xl, const GhashSoftKey& key) {
  // Karatsuba: three 64x64 products.
  const Products p = Multiply(xh, xl, key);
  const Product lo = p.lo, hi = p.hi, m = p.m;
  const Product mid = {m.lo ^ lo.lo ^ hi.lo, m.hi ^ lo.hi ^ hi.hi};
  reduce(lo.lo, lo.hi ^ mid.lo, hi.lo ^ mid.hi, hi.hi, xh, xl);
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

// ---- For 64-bit integers without a wider product (WebAssembly's i64.mul): carry-less 64x64
// products from the low 64 bits of integer products, their high halves from the same on the
// bit-reversed operands, and up to four blocks against H^4..H^1 with one reduction.

// Bits whose position is k mod 4.
constexpr std::uint64_t PART64[4] = {0x1111111111111111, 0x2222222222222222, 0x4444444444444444,
                                     0x8888888888888888};

// The low 64 bits of the carry-less x * h added to z, which holds them as four sums of part
// products still to be masked (classes). In the product of two parts a position collects at
// most 16 terms, and 16 only at positions 60..63, whose carry leaves the word; below them the
// count and the carries stay within the three unused positions above, so every used position
// of each product, and of any sum of them, is right.
inline void clmul64_low_acc(std::uint64_t x, std::uint64_t h, std::uint64_t z[4]) {
  const std::uint64_t y[4] = {h & PART64[0], h & PART64[1], h & PART64[2], h & PART64[3]};
  const std::uint64_t x0 = x & PART64[0], x1 = x & PART64[1], x2 = x & PART64[2], x3 = x & PART64[3];
  z[0] ^= (x0 * y[0]) ^ (x1 * y[3]) ^ (x2 * y[2]) ^ (x3 * y[1]);
  z[1] ^= (x0 * y[1]) ^ (x1 * y[0]) ^ (x2 * y[3]) ^ (x3 * y[2]);
  z[2] ^= (x0 * y[2]) ^ (x1 * y[1]) ^ (x2 * y[0]) ^ (x3 * y[3]);
  z[3] ^= (x0 * y[3]) ^ (x1 * y[2]) ^ (x2 * y[1]) ^ (x3 * y[0]);
}
// The used positions of each sum: the carry-less product.
inline std::uint64_t classes(const std::uint64_t z[4]) {
  return (z[0] & PART64[0]) | (z[1] & PART64[1]) | (z[2] & PART64[2]) | (z[3] & PART64[3]);
}

// Bits reversed within each byte, then the bytes: the reversal of the whole word.
inline std::uint64_t reverse_in_bytes(std::uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555) | ((x & 0x5555555555555555) << 1);
  x = ((x >> 2) & 0x3333333333333333) | ((x & 0x3333333333333333) << 2);
  return ((x >> 4) & 0x0f0f0f0f0f0f0f0f) | ((x & 0x0f0f0f0f0f0f0f0f) << 4);
}
inline std::uint64_t reverse64(std::uint64_t x) { return __builtin_bswap64(reverse_in_bytes(x)); }

// What one block multiplies by: H^k's words (lo, hi, lo ^ hi), then the same reversed.
void set_power_words(GhashSoftKey::Power& out, std::uint64_t hi, std::uint64_t lo) {
  const std::uint64_t words[6] = {lo, hi, lo ^ hi, reverse64(lo), reverse64(hi), reverse64(lo ^ hi)};
  for (unsigned w = 0; w < 6; ++w) out.words[w] = words[w];
}

// y = (...((y + b_0) H + b_1) H ... + b_{n-1}) H for n = 1..4 blocks, as sum of b_i H^(n - i).
__attribute__((noinline)) void up_to_four_blocks(const GhashSoftKey& key, const std::uint8_t* p, std::size_t n, std::uint64_t& yh,
                       std::uint64_t& yl) {
  std::uint64_t z[6][4] = {};
  // y goes into the first block; the rest add nothing.
  std::uint64_t add_h = yh, add_l = yl, add_rh = reverse64(yh), add_rl = reverse64(yl);
#pragma GCC unroll 1
  for (std::size_t i = 0; i < n; ++i) {
    // Read big-endian, and the same bit-reversed: a little-endian read reversed within bytes.
    const std::uint64_t xh = bytes::load_be64(p + 16 * i) ^ add_h, xl = bytes::load_be64(p + 16 * i + 8) ^ add_l;
    const std::uint64_t rh = reverse_in_bytes(bytes::load_le64(p + 16 * i)) ^ add_rh;
    const std::uint64_t rl = reverse_in_bytes(bytes::load_le64(p + 16 * i + 8)) ^ add_rl;
    add_h = add_l = add_rh = add_rl = 0;
    const GhashSoftKey::Power& h = key.power[4 - n + i];
    clmul64_low_acc(xl, h.words[0], z[0]);
    clmul64_low_acc(xh, h.words[1], z[1]);
    clmul64_low_acc(xl ^ xh, h.words[2], z[2]);
    clmul64_low_acc(rl, h.words[3], z[3]);
    clmul64_low_acc(rh, h.words[4], z[4]);
    clmul64_low_acc(rl ^ rh, h.words[5], z[5]);
  }
  // The high halves: the low half of the reversed product, reversed, is the high half one bit up.
  std::uint64_t acc[6];
  for (unsigned i = 0; i < 6; ++i) acc[i] = classes(z[i]);
  const Product lo = {acc[0], reverse64(acc[3]) >> 1}, hi = {acc[1], reverse64(acc[4]) >> 1};
  const Product m = {acc[2], reverse64(acc[5]) >> 1};
  const Product mid = {m.lo ^ lo.lo ^ hi.lo, m.hi ^ lo.hi ^ hi.hi};
  reduce(lo.lo, lo.hi ^ mid.lo, hi.lo ^ mid.hi, hi.hi, yh, yl);
}

// ---- Four blocks at once, one per 32-bit lane, against four powers of H, and up to four such
// groups against H^16..H^1: the products are added unreduced and reduced once. Every vector operation works lane by lane, so the
// blocks need no shuffling between lanes until the final sum. The products are 16x16 -> 32 bits
// (WebAssembly's i32x4.mul, SSE4.1's pmulld): each operand is cut into three parts whose bits lie
// 3 apart; a part has at most 6 bits, so a result position collects at most 6 terms, and their
// count, and every carry from below, stays within the two unused positions above it.
typedef std::uint32_t V __attribute__((vector_size(16)));
typedef std::uint64_t V64 __attribute__((vector_size(16)));
typedef std::uint8_t V8 __attribute__((vector_size(16)));

constexpr std::uint32_t spaced32(unsigned k, unsigned width) {
  std::uint32_t m = 0;
  for (unsigned p = k; p < width; p += 3) m |= std::uint32_t{1} << p;
  return m;
}
// The three parts of a 16-bit operand, and the three result classes of a 32-bit product.
constexpr std::uint32_t PART16[3] = {spaced32(0, 16), spaced32(1, 16), spaced32(2, 16)};
constexpr std::uint32_t CLASS32[3] = {spaced32(0, 32), spaced32(1, 32), spaced32(2, 32)};

inline V load_v(const void* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The carry-less products a[g] * b[g] for 16-bit lanes, added; each b comes cut into its three
// parts. Every used position of each class is right in every product, so the classes of all G
// products are added first and masked once.
template <unsigned G>
inline V clmul16_sum(const V a[G], const V (&b)[G][3]) {
  V r0 = {}, r1 = {}, r2 = {};
  for (unsigned g = 0; g < G; ++g) {
    const V a0 = a[g] & PART16[0], a1 = a[g] & PART16[1], a2 = a[g] & PART16[2];
    r0 ^= (a0 * b[g][0]) ^ (a1 * b[g][2]) ^ (a2 * b[g][1]);
    r1 ^= (a0 * b[g][1]) ^ (a1 * b[g][0]) ^ (a2 * b[g][2]);
    r2 ^= (a0 * b[g][2]) ^ (a1 * b[g][1]) ^ (a2 * b[g][0]);
  }
  return (r0 & CLASS32[0]) | (r1 & CLASS32[1]) | (r2 & CLASS32[2]);
}

// Karatsuba down to 16-bit operands: a 128-bit operand (eight 16-bit pieces, lowest first)
// becomes the 27 operands of the 16x16 products, in the order the products are combined back.
void leaves32(V p0, V p1, V* out) {
  out[0] = p0;
  out[1] = p1;
  out[2] = p0 ^ p1;
}
void leaves64(const V p[4], V* out) {
  leaves32(p[0], p[1], out);
  leaves32(p[2], p[3], out + 3);
  leaves32(p[0] ^ p[2], p[1] ^ p[3], out + 6);
}
void leaves128(const V p[8], V* out) {
  leaves64(p, out);
  leaves64(p + 4, out + 9);
  const V m[4] = {p[0] ^ p[4], p[1] ^ p[5], p[2] ^ p[6], p[3] ^ p[7]};
  leaves64(m, out + 18);
}

// The products back together, as 32-bit words lowest first: 2, 4 and 8 words.
void join32(const V r[3], V* w) {
  const V m = r[2] ^ r[0] ^ r[1];
  w[0] = r[0] ^ (m << 16);
  w[1] = r[1] ^ (m >> 16);
}
void join64(const V r[9], V* w) {
  V lo[2], hi[2], m[2];
  join32(r, lo);
  join32(r + 3, hi);
  join32(r + 6, m);
  w[0] = lo[0];
  w[1] = lo[1] ^ m[0] ^ lo[0] ^ hi[0];
  w[2] = hi[0] ^ m[1] ^ lo[1] ^ hi[1];
  w[3] = hi[1];
}
void join128(const V r[27], V* w) {
  V lo[4], hi[4], m[4];
  join64(r, lo);
  join64(r + 9, hi);
  join64(r + 18, m);
  for (unsigned i = 0; i < 4; ++i) m[i] ^= lo[i] ^ hi[i];
  w[0] = lo[0];
  w[1] = lo[1];
  w[2] = lo[2] ^ m[0];
  w[3] = lo[3] ^ m[1];
  w[4] = hi[0] ^ m[2];
  w[5] = hi[1] ^ m[3];
  w[6] = hi[2];
  w[7] = hi[3];
}

// Four 16-byte blocks as the 32-bit words of their integers, lowest first, one block per lane;
// y is added to the block in lane `first`.
void load_blocks(const std::uint8_t* p, unsigned first, std::uint64_t yh, std::uint64_t yl, V w[4]) {
  V b[4];
  for (unsigned i = 0; i < 4; ++i) {
    // A block read as one big-endian 128-bit integer: its bytes reversed.
    V8 bytes;
    __builtin_memcpy(&bytes, p + 16 * i, 16);
#if defined(__wasm_simd128__)
    // A swizzle by constant indices: V8 emits one pshufb for it, where it rebuilds a constant
    // shuffle's mask at every use.
    typedef signed char Signed16 __attribute__((vector_size(16)));
    const Signed16 reversed = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    bytes = (V8)__builtin_wasm_swizzle_i8x16((Signed16)bytes, reversed);
#else
    bytes = __builtin_shufflevector(bytes, bytes, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
#endif
    __builtin_memcpy(&b[i], &bytes, 16);
  }
  b[first] ^= reinterpret_cast<V>(V64{yl, yh});
  const V t0 = __builtin_shufflevector(b[0], b[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(b[2], b[3], 0, 4, 1, 5);
  const V t2 = __builtin_shufflevector(b[0], b[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(b[2], b[3], 2, 6, 3, 7);
  w[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  w[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  w[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  w[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// The operands and products of the 16-bit products, for up to four groups of four blocks; the
// caller wipes them.
struct Leaves {
  V a[4][27], r[27];
};

// y = sum over the G groups of four blocks and their lanes of block * H^(4 G - 4 g - lane),
// reduced: the groups' 16-bit products are added before they are masked and joined, and the
// sum is joined and reduced once, which sixteen blocks to a pass make a quarter of the work of
// four. y is added to the block in lane `first` of group 0.
template <unsigned G>
void blocks(const GhashSoftKey& key, const std::uint8_t* p, unsigned first, std::uint64_t& yh, std::uint64_t& yl,
            Leaves& scratch) {
  for (unsigned g = 0; g < G; ++g) {
    V w[4];
    load_blocks(p + 4 * BLOCK_LEN * g, first, g == 0 ? yh : 0, g == 0 ? yl : 0, w);
    V pieces[8];
    for (unsigned i = 0; i < 4; ++i) {
      pieces[2 * i] = w[i] & 0xffff;
      pieces[2 * i + 1] = w[i] >> 16;
    }
    leaves128(pieces, scratch.a[g]);
  }
  const auto& wide = key.wide + (4 - G);
  V* r = scratch.r;
  // A loop, a few products to a turn: engines keep its few live vectors in registers. Fully
  // unrolled, with all 27 operands live, it ran at half the speed in V8.
#pragma GCC unroll 3
  for (unsigned i = 0; i < 27; ++i) {
    V a[G], b[G][3];
    for (unsigned g = 0; g < G; ++g) {
      a[g] = scratch.a[g][i];
      const V h = load_v(wide[g][i]);
      for (unsigned k = 0; k < 3; ++k) b[g][k] = h & PART16[k];
    }
    r[i] = clmul16_sum<G>(a, b);
  }
  V z[8];
  join128(r, z);
  // The lanes added: pairs of words interleaved, then halves, leave words 0..3 and 4..7 in two vectors.
  V s[4];
  for (unsigned i = 0; i < 4; ++i) {
    const V x = z[2 * i], v = z[2 * i + 1];
    s[i] = __builtin_shufflevector(x, v, 0, 4, 1, 5) ^ __builtin_shufflevector(x, v, 2, 6, 3, 7);
  }
  const V lo = __builtin_shufflevector(s[0], s[1], 0, 1, 4, 5) ^ __builtin_shufflevector(s[0], s[1], 2, 3, 6, 7);
  const V hi = __builtin_shufflevector(s[2], s[3], 0, 1, 4, 5) ^ __builtin_shufflevector(s[2], s[3], 2, 3, 6, 7);
  const V64 lo64 = reinterpret_cast<V64>(lo), hi64 = reinterpret_cast<V64>(hi);
  reduce(lo64[0], lo64[1], hi64[0], hi64[1], yh, yl);
}

}  // namespace

void ghash_soft_init(GhashSoftKey& key, const std::uint8_t h[BLOCK_LEN]) {
  key.hi = bytes::load_be64(h);
  key.lo = bytes::load_be64(h + 8);
  set_power_words(key.power[3], key.hi, key.lo);
  // Each power from the one before, as one block of zeros hashed from y = H^k.
  const std::uint8_t zeros[BLOCK_LEN] = {};
  std::uint64_t y[2] = {key.hi, key.lo};
  for (int i = 2; i >= 0; --i) {
    up_to_four_blocks(key, zeros, 1, y[0], y[1]);
    set_power_words(key.power[i], y[0], y[1]);
  }
  ct::wipe(y, sizeof y);
}

void ghash_soft32x4_init(GhashSoftKey& key, const std::uint8_t h[BLOCK_LEN]) {
  ghash_soft_init(key, h);
  // power[j] = H^(16 - j): power[4 g + lane] goes to that lane of wide[g]. H^4..H^1 are the
  // scalar powers' first two words; the rest each from the one before.
  std::uint64_t power[16][2];
  for (int j = 12; j < 16; ++j) {
    power[j][0] = key.power[j - 12].words[1];
    power[j][1] = key.power[j - 12].words[0];
  }
  const std::uint8_t zeros[BLOCK_LEN] = {};
  for (int j = 11; j >= 0; --j) {
    power[j][0] = power[j + 1][0];
    power[j][1] = power[j + 1][1];
    up_to_four_blocks(key, zeros, 1, power[j][0], power[j][1]);
  }
  // Each group's powers as 16-bit pieces, then the products' operands.
  V pieces[8], leaves[27];
  for (unsigned g = 0; g < 4; ++g) {
    for (unsigned i = 0; i < 8; ++i) {
      for (unsigned lane = 0; lane < 4; ++lane) {
        const std::uint64_t word = power[4 * g + lane][1 - i / 4];
        pieces[i][lane] = static_cast<std::uint32_t>(word >> (16 * (i % 4))) & 0xffff;
      }
    }
    leaves128(pieces, leaves);
    for (unsigned i = 0; i < 27; ++i) __builtin_memcpy(key.wide[g][i], &leaves[i], sizeof leaves[i]);
  }
  ct::wipe(power, sizeof power);
  ct::wipe(pieces, sizeof pieces);
  ct::wipe(leaves, sizeof leaves);
}

void ghash_soft(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                std::size_t length) {
  ghash_with<three_products<clmul64>>(key, y, data, length);
}

void ghash_soft32(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                  std::size_t length) {
  std::uint64_t yh = bytes::load_be64(y), yl = bytes::load_be64(y + 8);
  for (std::size_t off = 0; off + BLOCK_LEN <= length; off += 4 * BLOCK_LEN) {
    const std::size_t n = (length - off) / BLOCK_LEN;
    up_to_four_blocks(key, data + off, n < 4 ? n : 4, yh, yl);
  }
  bytes::store_be64(y, yh);
  bytes::store_be64(y + 8, yl);
}

void ghash_soft32x4(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                    std::size_t length) {
  std::uint64_t yh = bytes::load_be64(y), yl = bytes::load_be64(y + 8);
  Leaves scratch;
  std::size_t off = 0;
  for (; off + 16 * BLOCK_LEN <= length; off += 16 * BLOCK_LEN) blocks<4>(key, data + off, 0, yh, yl, scratch);
  // Fewer than sixteen left: four at a time, each group reduced.
  for (; off + 4 * BLOCK_LEN <= length; off += 4 * BLOCK_LEN) blocks<1>(key, data + off, 0, yh, yl, scratch);
  // One to three blocks left: zero blocks ahead of them give each its power of H.
  const std::size_t rest = (length - off) / BLOCK_LEN;
  if (rest > 0) {
    std::uint8_t tail[4 * BLOCK_LEN] = {};
    const unsigned first = static_cast<unsigned>(4 - rest);
    std::memcpy(tail + first * BLOCK_LEN, data + off, rest * BLOCK_LEN);
    blocks<1>(key, tail, first, yh, yl, scratch);
    ct::wipe(tail, sizeof tail);
  }
  ct::wipe(&scratch, sizeof scratch);
  bytes::store_be64(y, yh);
  bytes::store_be64(y + 8, yl);
}

}  // namespace tamberlin
