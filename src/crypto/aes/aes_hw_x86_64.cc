#include "aes.h"

#include <immintrin.h>

#include "../cpu/cpu.h"
#include "../ct.h"

namespace tamberlin {
namespace {

// (w0, w1, w2, w3) -> (w0, w0^w1, w0^w1^w2, w0^w1^w2^w3): each schedule word is the previous one
// XOR the word eight places back, so four new words are a running XOR plus one common term.
TAMBERLIN_TARGET_AESNI inline __m128i running_xor(__m128i v) {
  v = _mm_xor_si128(v, _mm_slli_si128(v, 4));
  v = _mm_xor_si128(v, _mm_slli_si128(v, 4));
  return _mm_xor_si128(v, _mm_slli_si128(v, 4));
}

// SubWord of one word of v, broadcast to every column. When all four columns are equal
// ShiftRows moves nothing, so AESENCLAST is SubBytes plus its key, here Rcon or zero. Cheaper
// than AESKEYGENASSIST on several processors.
template <int B0, int B1, int B2, int B3>
TAMBERLIN_TARGET_AESNI inline __m128i sub_word(__m128i v, int rcon) {
  const __m128i spread = _mm_setr_epi8(B0, B1, B2, B3, B0, B1, B2, B3, B0, B1, B2, B3, B0, B1, B2, B3);
  return _mm_aesenclast_si128(_mm_shuffle_epi8(v, spread), _mm_set1_epi32(rcon));
}

// Words 8i..8i+3: the common term is SubWord(RotWord(last word)) ^ Rcon.
template <int Rcon>
TAMBERLIN_TARGET_AESNI inline __m128i next_even(__m128i even, __m128i odd) {
  return _mm_xor_si128(running_xor(even), sub_word<13, 14, 15, 12>(odd, Rcon));
}

// Words 8i+4..8i+7: AES-256 applies SubWord alone here.
TAMBERLIN_TARGET_AESNI inline __m128i next_odd(__m128i odd, __m128i even) {
  return _mm_xor_si128(running_xor(odd), sub_word<12, 13, 14, 15>(even, 0));
}

}  // namespace

TAMBERLIN_TARGET_AESNI void aes_hw_expand_key(AesHwKey& out, const std::uint8_t key[32]) {
  __m128i rk[15];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  rk[2] = next_even<0x01>(rk[0], rk[1]);
  rk[3] = next_odd(rk[1], rk[2]);
  rk[4] = next_even<0x02>(rk[2], rk[3]);
  rk[5] = next_odd(rk[3], rk[4]);
  rk[6] = next_even<0x04>(rk[4], rk[5]);
  rk[7] = next_odd(rk[5], rk[6]);
  rk[8] = next_even<0x08>(rk[6], rk[7]);
  rk[9] = next_odd(rk[7], rk[8]);
  rk[10] = next_even<0x10>(rk[8], rk[9]);
  rk[11] = next_odd(rk[9], rk[10]);
  rk[12] = next_even<0x20>(rk[10], rk[11]);
  rk[13] = next_odd(rk[11], rk[12]);
  rk[14] = next_even<0x40>(rk[12], rk[13]);
  for (int i = 0; i < 15; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(out.round[i]), rk[i]);
  ct::wipe(rk, sizeof rk);
}

TAMBERLIN_TARGET_AESNI void aes_hw_encrypt_block(const AesHwKey& key, const std::uint8_t in[16],
                                                 std::uint8_t out[16]) {
  const auto* rk = reinterpret_cast<const __m128i*>(key.round);
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_load_si128(rk));
  for (int r = 1; r < 14; ++r) b = _mm_aesenc_si128(b, _mm_load_si128(rk + r));
  b = _mm_aesenclast_si128(b, _mm_load_si128(rk + 14));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
}

}  // namespace tamberlin
