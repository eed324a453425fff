// AES-256 counter mode and GHASH on VAES and VPCLMULQDQ with 256-bit registers: two blocks per
// register, sixteen blocks in flight, hashed with one reduction per sixteen. Sealing stitches
// the two: the ciphertext of one batch is hashed while the rounds of the next run.
#include <immintrin.h>

#include <cstring>

#include "../aes/aes.h"
#include "../cpu/cpu.h"
#include "gcm.h"
#include "gcm_hw_key.h"
#include "../ghash/ghash.h"

#define TAMBERLIN_INLINE_VAES inline __attribute__((always_inline)) TAMBERLIN_TARGET_VAES

namespace tamberlin {
namespace {

constexpr int LANES = 8;  // ymm registers per batch
constexpr int WIDE = 2 * LANES;  // blocks per batch
// Any two neighbouring powers are the powers for a block pair.
using Powers = ghash_hw::Powers<WIDE>;

struct VaesState {
  AesHwKey aes;
  // H^1 as ghash_hw::hash_key stores it; higher powers are built per call.
  alignas(16) std::uint8_t h[16];
};

const VaesState& view(const GcmState& s) { return *std::launder(reinterpret_cast<const VaesState*>(s.bytes)); }

const __m128i* ptr(const std::uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
__m128i* ptr(std::uint8_t* p) { return reinterpret_cast<__m128i*>(p); }
const __m256i* ptr256(const std::uint8_t* p) { return reinterpret_cast<const __m256i*>(p); }
__m256i* ptr256(std::uint8_t* p) { return reinterpret_cast<__m256i*>(p); }

TAMBERLIN_TARGET_VAES void init(GcmState& state, const std::uint8_t key[32]) {
  const ClearYmmOnExit clear;
  VaesState* s = gcm_emplace<VaesState>(state);
  gcm_hw_key(s->aes, s->h, key);
}

void encrypt_block(const GcmState& state, const std::uint8_t in[16], std::uint8_t out[16]) {
  const ClearYmmOnExit clear;
  aes_hw_encrypt_block(view(state).aes, in, out);
}

// Round key r in both lanes: a broadcast from memory costs what a plain load does.
TAMBERLIN_INLINE_VAES __m256i round_key(const VaesState& s, int r) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(ptr(s.aes.round[r])));
}

// Per lane, swaps the bytes of the last dword only, so _mm256_add_epi32 is inc32.
TAMBERLIN_INLINE_VAES __m256i counter_order(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12,  //
                                                 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12));
}

TAMBERLIN_INLINE_VAES __m256i step(int blocks) { return _mm256_set_epi32(blocks, 0, 0, 0, blocks, 0, 0, 0); }

// Encrypts 2N counter blocks; ctr holds counters c, c+1 (counter order) in its lanes.
template <int N>
TAMBERLIN_INLINE_VAES void keystream(const VaesState& s, __m256i ctr, __m256i ks[N]) {
  const __m256i k0 = round_key(s, 0);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = _mm256_xor_si256(counter_order(_mm256_add_epi32(ctr, step(2 * i))), k0);
#pragma GCC unroll 13
  for (int r = 1; r < 14; ++r) {
    const __m256i k = round_key(s, r);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) ks[i] = _mm256_aesenc_epi128(ks[i], k);
  }
  const __m256i k14 = round_key(s, 14);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = _mm256_aesenclast_epi128(ks[i], k14);
}

// N registers (2N blocks) of counter mode when at least that much is left; steps c, in, out and
// length past them.
template <int N>
TAMBERLIN_INLINE_VAES void ctr_registers(const VaesState& s, __m256i& c, const std::uint8_t*& in, std::uint8_t*& out,
                                         std::size_t& length) {
  if (length < N * 32) return;
  __m256i ks[N];
  keystream<N>(s, c, ks);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i)
    _mm256_storeu_si256(ptr256(out + 32 * i), _mm256_xor_si256(_mm256_loadu_si256(ptr256(in + 32 * i)), ks[i]));
  c = _mm256_add_epi32(c, step(2 * N));
  in += N * 32;
  out += N * 32;
  length -= N * 32;
}

// Counter mode on whole blocks from c (the pair c, c+1 in counter order), which is left at the
// next unused pair; after an odd last block it is no longer meaningful.
TAMBERLIN_INLINE_VAES void ctr_run(const VaesState& s, __m256i& c, const std::uint8_t* in, std::uint8_t* out,
                                   std::size_t length) {
  while (length >= WIDE * 16) ctr_registers<LANES>(s, c, in, out, length);
  // Fewer than WIDE blocks: eight, four and two at a time, then an odd one in the low lane.
  ctr_registers<4>(s, c, in, out, length);
  ctr_registers<2>(s, c, in, out, length);
  ctr_registers<1>(s, c, in, out, length);
  if (length > 0) {
    __m256i ks[1];
    keystream<1>(s, c, ks);
    _mm_storeu_si128(ptr(out), _mm_xor_si128(_mm_loadu_si128(ptr(in)), _mm256_castsi256_si128(ks[0])));
  }
}

TAMBERLIN_TARGET_VAES void ctr(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                               std::uint8_t* out, std::size_t length) {
  const ClearYmmOnExit clear;
  const __m128i c0 = _mm_loadu_si128(ptr(counter));
  __m256i c = _mm256_add_epi32(counter_order(_mm256_broadcastsi128_si256(c0)), _mm256_set_epi32(1, 0, 0, 0, 0, 0, 0, 0));
  ctr_run(view(state), c, in, out, length);
}

TAMBERLIN_INLINE_VAES __m256i byte_reverse(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                                 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

TAMBERLIN_INLINE_VAES __m128i fold_lanes(__m256i v) {
  return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Products of block pairs summed unreduced, per lane.
struct Sum2 {
  __m256i lo, hi, mid;
};

TAMBERLIN_INLINE_VAES Sum2 zero_sum() { return {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()}; }

// Adds the pair d (byte-reversed already) times the powers h[power], h[power + 1].
TAMBERLIN_INLINE_VAES void add_pair(Sum2& sum, const Powers& p, int power, __m256i d) {
  const __m256i k = _mm256_loadu_si256(ptr256(p.h[power]));
  sum.lo = _mm256_xor_si256(sum.lo, _mm256_clmulepi64_epi128(d, k, 0x00));
  sum.hi = _mm256_xor_si256(sum.hi, _mm256_clmulepi64_epi128(d, k, 0x11));
  const __m256i dk = _mm256_xor_si256(d, _mm256_shuffle_epi32(d, 0x4E));
  sum.mid = _mm256_xor_si256(sum.mid, _mm256_clmulepi64_epi128(dk, _mm256_loadu_si256(ptr256(p.hk[power])), 0x00));
}

TAMBERLIN_INLINE_VAES ghash_hw::Sum fold(const Sum2& sum) {
  ghash_hw::Sum s;
  s.lo = fold_lanes(sum.lo);
  s.hi = fold_lanes(sum.hi);
  s.mid = fold_lanes(sum.mid);
  return s;
}

// Sum of b_i H^(n-i) over n blocks plus y folded into the first, reduced once. The pairs take
// their powers from h[WIDE-n] on; an odd last block takes H^1 on its own.
TAMBERLIN_INLINE_VAES __m128i hash_run(const Powers& p, __m128i y, const std::uint8_t* data, int n) {
  const int first = WIDE - n;
  Sum2 pairs = zero_sum();
  const __m256i y_first = _mm256_set_m128i(_mm_setzero_si128(), y);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    __m256i d = byte_reverse(_mm256_loadu_si256(ptr256(data + 16 * i)));
    if (i == 0) d = _mm256_xor_si256(d, y_first);
    add_pair(pairs, p, first + i, d);
  }
  ghash_hw::Sum sum = fold(pairs);
  if (i < n) {
    __m128i d = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(data + 16 * i)));
    if (i == 0) d = _mm_xor_si128(d, y);
    ghash_hw::add_product(sum, d, _mm_load_si128(ptr(p.h[first + i])), _mm_load_si128(ptr(p.hk[first + i])));
  }
  return ghash_hw::finish(sum);
}

// The same over a full batch held in registers.
TAMBERLIN_INLINE_VAES __m128i hash_batch(const Powers& p, __m128i y, const __m256i x[LANES]) {
  Sum2 pairs = zero_sum();
  const __m256i y_first = _mm256_set_m128i(_mm_setzero_si128(), y);
#pragma GCC unroll 8
  for (int i = 0; i < LANES; ++i) {
    __m256i d = byte_reverse(x[i]);
    if (i == 0) d = _mm256_xor_si256(d, y_first);
    add_pair(pairs, p, 2 * i, d);
  }
  return ghash_hw::finish(fold(pairs));
}

TAMBERLIN_TARGET_VAES void ghash(const GcmState& state, std::uint8_t y[16], const std::uint8_t* data,
                                 std::size_t length) {
  const ClearYmmOnExit clear;
  if (length < 16) return;
  Powers p;
  ghash_hw::build_powers(p, view(state).h, length / 16);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  for (; length >= WIDE * 16; length -= WIDE * 16, data += WIDE * 16) acc = hash_run(p, acc, data, WIDE);
  if (length >= 16) acc = hash_run(p, acc, data, static_cast<int>(length / 16));
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

TAMBERLIN_TARGET_VAES void seal(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                std::uint8_t* out, std::uint8_t y[16], std::size_t length) {
  const ClearYmmOnExit clear;
  const VaesState& s = view(state);
  Powers p;
  ghash_hw::build_powers(p, s.h, WIDE);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  const __m128i c0 = _mm_loadu_si128(ptr(counter));
  __m256i c = _mm256_add_epi32(counter_order(_mm256_broadcastsi128_si256(c0)), _mm256_set_epi32(1, 0, 0, 0, 0, 0, 0, 0));
  __m256i ks[LANES];
  keystream<LANES>(s, c, ks);
#pragma GCC unroll 8
  for (int i = 0; i < LANES; ++i)
    _mm256_storeu_si256(ptr256(out + 32 * i), _mm256_xor_si256(_mm256_loadu_si256(ptr256(in + 32 * i)), ks[i]));
  c = _mm256_add_epi32(c, step(WIDE));
  for (length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16; length >= WIDE * 16;
       length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
    const __m256i k0 = round_key(s, 0);
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i) ks[i] = _mm256_xor_si256(counter_order(_mm256_add_epi32(c, step(2 * i))), k0);
    // One pair of the previous batch into the hash per round, for the first eight: reloaded
    // from the output, still in L1, which leaves the registers to the rounds.
    const std::uint8_t* previous = out - WIDE * 16;
    Sum2 pairs = zero_sum();
#pragma GCC unroll 13
    for (int r = 1; r < 14; ++r) {
      const __m256i k = round_key(s, r);
#pragma GCC unroll 8
      for (int i = 0; i < LANES; ++i) ks[i] = _mm256_aesenc_epi128(ks[i], k);
      if (r <= LANES) {
        __m256i d = byte_reverse(_mm256_loadu_si256(ptr256(previous + 32 * (r - 1))));
        if (r == 1) d = _mm256_xor_si256(d, _mm256_set_m128i(_mm_setzero_si128(), acc));
        add_pair(pairs, p, 2 * (r - 1), d);
      }
    }
    acc = ghash_hw::finish(fold(pairs));
    // AESENCLAST ends with the XOR of its key, so the data folds into the key.
    const __m256i k14 = round_key(s, 14);
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i)
      _mm256_storeu_si256(ptr256(out + 32 * i),
                          _mm256_aesenclast_epi128(ks[i], _mm256_xor_si256(k14, _mm256_loadu_si256(ptr256(in + 32 * i)))));
    c = _mm256_add_epi32(c, step(WIDE));
  }
  acc = hash_run(p, acc, out - WIDE * 16, WIDE);
  ct::wipe(ks, sizeof ks);
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

TAMBERLIN_TARGET_VAES void copy_ghash(const GcmState& state, const std::uint8_t* in, std::uint8_t* out,
                                      std::uint8_t y[16], std::size_t length) {
  const ClearYmmOnExit clear;
  Powers p;
  ghash_hw::build_powers(p, view(state).h, WIDE);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  __m256i x[LANES];
  for (; length >= WIDE * 16; length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i) {
      x[i] = _mm256_loadu_si256(ptr256(in + 32 * i));
      _mm256_storeu_si256(ptr256(out + 32 * i), x[i]);
    }
    acc = hash_batch(p, acc, x);
  }
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

bool available() { return cpu_features().vaes; }

}  // namespace

extern const GcmImpl GCM_VAES = {"vaes", available, init, encrypt_block, ctr, ghash, seal, copy_ghash, WIDE * 16};

}  // namespace tamberlin
