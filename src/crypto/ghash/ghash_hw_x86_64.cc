#include "ghash.h"

#include <bit>

namespace tamberlin::ghash_hw {
namespace {

// H * x^-1: a left shift of the reflected value, and when the x^0 coefficient (bit 127) falls
// out, x^-1 = x^127 + x^6 + x + 1 is added back: bits 0, 121, 126 and 127. Masked, not branched.
TAMBERLIN_INLINE_AESNI __m128i times_x_inverse(__m128i v) {
  const __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(v, 0xFF), 31);
  const __m128i shifted = _mm_or_si128(_mm_slli_epi64(v, 1), _mm_slli_si128(_mm_srli_epi64(v, 63), 8));
  const __m128i inverse = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ULL), 1);
  return _mm_xor_si128(shifted, _mm_and_si128(carry, inverse));
}

__m128i* ptr(std::uint8_t* p) { return reinterpret_cast<__m128i*>(p); }
const __m128i* ptr(const std::uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }

}  // namespace

TAMBERLIN_TARGET_AESNI void hash_key(const std::uint8_t h[16], std::uint8_t out[16]) {
  _mm_storeu_si128(ptr(out), times_x_inverse(byte_reverse(_mm_loadu_si128(ptr(h)))));
}

TAMBERLIN_TARGET_AESNI void build_powers(const std::uint8_t key[16], std::uint8_t (*h)[16], std::uint8_t (*hk)[16],
                                         std::size_t n, std::size_t count) {
  // H^k = H^m * H^(k-m) with m the largest power of two below k: both factors are ready, and
  // the chain of dependent multiplications is log2(count) long instead of count. Two stored
  // powers multiply to the next stored one: (H^a x^-1)(H^b x^-1) x = H^(a+b) x^-1.
  auto at = [&](std::size_t k) { return h[n - k]; };
  if (count > 0) _mm_storeu_si128(ptr(at(1)), _mm_loadu_si128(ptr(key)));
  for (std::size_t k = 2; k <= count; ++k) {
    const std::size_t m = std::bit_floor(k - 1);
    _mm_storeu_si128(ptr(at(k)), multiply(_mm_loadu_si128(ptr(at(m))), _mm_loadu_si128(ptr(at(k - m)))));
  }
  for (std::size_t k = 1; k <= count; ++k) {
    const __m128i p = _mm_loadu_si128(ptr(at(k)));
    _mm_storeu_si128(ptr(hk[n - k]), _mm_xor_si128(p, _mm_shuffle_epi32(p, 0x4E)));
  }
}

}  // namespace tamberlin::ghash_hw
