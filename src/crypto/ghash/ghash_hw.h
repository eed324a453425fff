// GHASH arithmetic on PCLMULQDQ, shared by the x86-64 GCM paths; reached through ghash.h.
//
// Blocks are byte-reversed on load, so a 128-bit lane holds a field element with the
// coefficient of x^0 in bit 127. The carry-less product of two such values is the field
// product shifted by one bit; the stored hash-key powers are premultiplied by x^-1 so that the
// unshifted product is already right. The 256-bit product folds back to 128 bits with two
// multiplications by the reduction constant, 64 bits at a time.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../cpu/cpu.h"
#include "../ct.h"

#define TAMBERLIN_INLINE_AESNI inline __attribute__((always_inline)) TAMBERLIN_TARGET_AESNI

namespace tamberlin::ghash_hw {

TAMBERLIN_INLINE_AESNI __m128i byte_reverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// hi:lo is a carry-less product of two reflected values. x^128 = x^7 + x^2 + x + 1 becomes, in
// reflected bit order, a multiplication by 0xC2 << 56 of the low 64 bits, done twice.
TAMBERLIN_INLINE_AESNI __m128i reduce(__m128i lo, __m128i hi) {
  const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(0xC200000000000000ULL));
  __m128i m = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4E), _mm_clmulepi64_si128(lo, poly, 0x00));
  m = _mm_xor_si128(_mm_shuffle_epi32(m, 0x4E), _mm_clmulepi64_si128(m, poly, 0x00));
  return _mm_xor_si128(hi, m);
}

// Adds the 64-bit-offset middle term into hi:lo.
TAMBERLIN_INLINE_AESNI void fold_middle(__m128i& lo, __m128i& hi, __m128i mid) {
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
}

// a * b, where b carries the x^-1 factor.
TAMBERLIN_INLINE_AESNI __m128i multiply(__m128i a, __m128i b) {
  __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  fold_middle(lo, hi, mid);
  return reduce(lo, hi);
}

// Products summed unreduced: sum of d_i * k_i as lo, hi and the Karatsuba middle term.
struct Sum {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
};

// Adds d * k, given k and its Karatsuba factor kk (the XOR of k's halves, in the low half).
TAMBERLIN_INLINE_AESNI void add_product(Sum& s, __m128i d, __m128i k, __m128i kk) {
  s.lo = _mm_xor_si128(s.lo, _mm_clmulepi64_si128(d, k, 0x00));
  s.hi = _mm_xor_si128(s.hi, _mm_clmulepi64_si128(d, k, 0x11));
  const __m128i dk = _mm_xor_si128(d, _mm_shuffle_epi32(d, 0x4E));
  s.mid = _mm_xor_si128(s.mid, _mm_clmulepi64_si128(dk, kk, 0x00));
}

TAMBERLIN_INLINE_AESNI __m128i finish(Sum s) {
  const __m128i mid = _mm_xor_si128(s.mid, _mm_xor_si128(s.lo, s.hi));
  fold_middle(s.lo, s.hi, mid);
  return reduce(s.lo, s.hi);
}

// The key as stored: H = AES(key, 0) reflected and times x^-1.
void hash_key(const std::uint8_t h[16], std::uint8_t out[16]);

// Up to N powers of the key with their Karatsuba factors, in descending order so that a run of
// n blocks takes its powers from h[N-n] on: h[N-1] = H^1. Built per call, and only as many as
// the length needs, so that a short message does not pay for the powers a long one uses.
template <int N>
struct Powers {
  alignas(16) std::uint8_t h[N][16];
  alignas(16) std::uint8_t hk[N][16];
  ~Powers() { ct::wipe(this, sizeof *this); }
};

// Fills h[n-k] and hk[n-k] for k = 1 ... count (count <= n) from the stored key.
void build_powers(const std::uint8_t key[16], std::uint8_t (*h)[16], std::uint8_t (*hk)[16], std::size_t n,
                  std::size_t count);

template <int N>
void build_powers(Powers<N>& p, const std::uint8_t key[16], std::size_t count) {
  build_powers(key, p.h, p.hk, N, count < N ? count : N);
}

}  // namespace tamberlin::ghash_hw
