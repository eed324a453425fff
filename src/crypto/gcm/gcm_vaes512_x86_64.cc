// AES-256 counter mode and GHASH on VAES and VPCLMULQDQ with 512-bit registers (AVX-512): four
// blocks per register, 32 blocks in flight, hashed with one reduction per 32. The 15 round keys
// stay in registers for a whole call (32 zmm registers leave room for them, the batch and the
// hash sums). Sealing stitches the two: the previous batch is hashed, reloaded from the output
// while it is still in L1, between the rounds of the next. Tails use byte-masked loads and
// stores, so no partial block goes through a stack copy.

// GCC 12's AVX-512 intrinsics start some results from a self-initialised "undefined" vector,
// which -Wmaybe-uninitialized reports at every inlined use; the value is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

#include "../aes/aes.h"
#include "../cpu/cpu.h"
#include "gcm.h"
#include "gcm_hw_key.h"
#include "../ghash/ghash.h"

#define TAMBERLIN_INLINE_V512 inline __attribute__((always_inline)) TAMBERLIN_TARGET_VAES512

namespace tamberlin {
namespace {

constexpr int LANES = 8;          // zmm registers per batch
constexpr int WIDE = 4 * LANES;   // blocks per batch
constexpr std::size_t BATCH = WIDE * 16;

struct Vaes512State {
  AesHwKey aes;
  // H^1 as ghash_hw::hash_key stores it; higher powers are built per call.
  alignas(16) std::uint8_t h[16];
};

// h[WIDE - k] = H^k with its Karatsuba factor. A run of n blocks takes four neighbouring powers
// per register from h[WIDE - n] on; the last register of a run whose length is not a multiple
// of four reads past H^1 into the zeros after it, against blocks that the masked load zeroed.
// Built per call, as many as the length needs: H^1..H^4 one at a time, then four at a time
// from those (the descending layout makes a register of H^(k+3)..H^k times H^4 the next one).
struct Powers512 {
  alignas(64) std::uint8_t h[WIDE + 4][16];
  alignas(64) std::uint8_t hk[WIDE + 4][16];
  TAMBERLIN_INLINE_V512 Powers512(const std::uint8_t key[16], std::size_t blocks);
  Powers512(const Powers512&) = delete;
  Powers512& operator=(const Powers512&) = delete;
  ~Powers512() {
    ct::wipe(h[first], (WIDE + 4 - first) * 16);
    ct::wipe(hk[first], (WIDE + 4 - first) * 16);
  }
  // The lowest entry built: only those need wiping.
  int first;
};

const Vaes512State& view(const GcmState& s) {
  return *std::launder(reinterpret_cast<const Vaes512State*>(s.bytes));
}

const __m128i* ptr(const std::uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
__m128i* ptr(std::uint8_t* p) { return reinterpret_cast<__m128i*>(p); }

TAMBERLIN_INLINE_V512 __m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
TAMBERLIN_INLINE_V512 void store(std::uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// The first `bytes` bytes of a register (all 64 from 64 on).
TAMBERLIN_INLINE_V512 __mmask64 byte_mask(std::size_t bytes) {
  return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

TAMBERLIN_TARGET_VAES512 void init(GcmState& state, const std::uint8_t key[32]) {
  const ClearZmmOnExit clear;
  Vaes512State* s = gcm_emplace<Vaes512State>(state);
  gcm_hw_key(s->aes, s->h, key);
}

void encrypt_block(const GcmState& state, const std::uint8_t in[16], std::uint8_t out[16]) {
  const ClearZmmOnExit clear;
  aes_hw_encrypt_block(view(state).aes, in, out);
}

// The round keys, each in all four lanes, loaded once per call.
struct RoundKeys {
  __m512i k[15];
};

TAMBERLIN_INLINE_V512 RoundKeys round_keys(const Vaes512State& s) {
  RoundKeys keys;
#pragma GCC unroll 15
  for (int r = 0; r < 15; ++r) keys.k[r] = _mm512_broadcast_i32x4(_mm_load_si128(ptr(s.aes.round[r])));
  return keys;
}

// Counters are kept per lane with the bytes of the last dword swapped ("counter order"), so that
// a dword add is inc32 across any carry; one shuffle per register turns them into blocks.
TAMBERLIN_INLINE_V512 __m512i counter_order(__m512i v) {
  const __m128i swap = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
  return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(swap));
}

TAMBERLIN_INLINE_V512 __m512i step(int blocks) {
  return _mm512_set_epi32(blocks, 0, 0, 0, blocks, 0, 0, 0, blocks, 0, 0, 0, blocks, 0, 0, 0);
}

// c, c+1, c+2, c+3 in counter order from the counter block.
TAMBERLIN_INLINE_V512 __m512i first_counters(const std::uint8_t counter[16]) {
  const __m512i c = counter_order(_mm512_broadcast_i32x4(_mm_loadu_si128(ptr(counter))));
  return _mm512_add_epi32(c, _mm512_set_epi32(3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0));
}

// Rounds 0 to 13 on N registers of counters from c; the last round is left to the caller, who
// folds the data into its key.
template <int N>
TAMBERLIN_INLINE_V512 void rounds(const RoundKeys& keys, __m512i c, __m512i ks[N]) {
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = _mm512_xor_si512(counter_order(_mm512_add_epi32(c, step(4 * i))), keys.k[0]);
#pragma GCC unroll 13
  for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) ks[i] = _mm512_aesenc_epi128(ks[i], keys.k[r]);
  }
}

// AESENCLAST ends with the XOR of its key, so the data folds into the key: one XOR off the
// critical path.
TAMBERLIN_INLINE_V512 __m512i last_round(const RoundKeys& keys, __m512i ks, __m512i data) {
  return _mm512_aesenclast_epi128(ks, _mm512_xor_si512(keys.k[14], data));
}

TAMBERLIN_INLINE_V512 __m512i byte_reverse(__m512i v) {
  const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(rev));
}

// Four products a * b lane by lane, b carrying the x^-1 factor: ghash_hw::multiply per lane.
TAMBERLIN_INLINE_V512 __m512i multiply4(__m512i a, __m512i b) {
  __m512i lo = _mm512_clmulepi64_epi128(a, b, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(a, b, 0x11);
  const __m512i mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x01), _mm512_clmulepi64_epi128(a, b, 0x10));
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
  hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
  const __m512i poly = _mm512_set4_epi64(0, static_cast<long long>(0xC200000000000000ULL), 0,
                                         static_cast<long long>(0xC200000000000000ULL));
  __m512i m = _mm512_xor_si512(_mm512_shuffle_epi32(lo, _MM_PERM_BADC), _mm512_clmulepi64_epi128(lo, poly, 0x00));
  m = _mm512_xor_si512(_mm512_shuffle_epi32(m, _MM_PERM_BADC), _mm512_clmulepi64_epi128(m, poly, 0x00));
  return _mm512_xor_si512(hi, m);
}

TAMBERLIN_INLINE_V512 Powers512::Powers512(const std::uint8_t key[16], std::size_t blocks) {
  std::memset(h[WIDE], 0, 4 * 16);
  std::memset(hk[WIDE], 0, 4 * 16);
  const std::size_t count = blocks < WIDE ? blocks : WIDE;
  first = WIDE - 4 * static_cast<int>((count + 3) / 4);
  // H^1 .. H^4 as far as count needs them; a run's first register reads all four entries, and
  // those past count are multiplied only by blocks outside the run, zero.
  const __m128i h1 = _mm_loadu_si128(ptr(key));
  const __m128i zero = _mm_setzero_si128();
  const __m128i h2 = count > 1 ? ghash_hw::multiply(h1, h1) : zero;
  const __m128i h3 = count > 2 ? ghash_hw::multiply(h2, h1) : zero;
  const __m128i h4 = count > 3 ? ghash_hw::multiply(h2, h2) : zero;
  __m512i g[LANES];  // g[j]: H^(4j+4) .. H^(4j+1), lane 0 the highest
  g[0] = _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(_mm512_zextsi128_si512(h4), h3, 1), h2, 2), h1, 3);
  if (count > 4) g[1] = multiply4(g[0], _mm512_broadcast_i32x4(h4));
  if (count > 8) {
    const __m512i h8 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(g[1]));
    g[2] = multiply4(g[0], h8);
    g[3] = multiply4(g[1], h8);
  }
  if (count > 16) {
    const __m512i h16 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(g[3]));
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) g[4 + j] = multiply4(g[j], h16);
  }
#pragma GCC unroll 8
  for (int j = 0; j < LANES; ++j) {
    if (4 * static_cast<std::size_t>(j) >= count) break;
    _mm512_store_si512(h[WIDE - 4 - 4 * j], g[j]);
    _mm512_store_si512(hk[WIDE - 4 - 4 * j], _mm512_xor_si512(g[j], _mm512_shuffle_epi32(g[j], _MM_PERM_BADC)));
  }
}

// Products of four blocks at a time, summed unreduced per lane.
struct Sum4 {
  __m512i lo, hi, mid;
  TAMBERLIN_INLINE_V512 Sum4() : lo(_mm512_setzero_si512()), hi(_mm512_setzero_si512()), mid(_mm512_setzero_si512()) {}
};

// Adds the four blocks of d (byte-reversed already) times h[power] ... h[power + 3].
TAMBERLIN_INLINE_V512 void add4(Sum4& sum, const Powers512& p, int power, __m512i d) {
  const __m512i k = _mm512_loadu_si512(p.h[power]);
  sum.lo = _mm512_xor_si512(sum.lo, _mm512_clmulepi64_epi128(d, k, 0x00));
  sum.hi = _mm512_xor_si512(sum.hi, _mm512_clmulepi64_epi128(d, k, 0x11));
  const __m512i dk = _mm512_xor_si512(d, _mm512_shuffle_epi32(d, _MM_PERM_BADC));
  sum.mid = _mm512_xor_si512(sum.mid, _mm512_clmulepi64_epi128(dk, _mm512_loadu_si512(p.hk[power]), 0x00));
}

// A block of data as it enters the hash: byte-reversed, with the running hash y added to the
// first block of a run.
TAMBERLIN_INLINE_V512 __m512i hash_input(__m512i data, bool first, __m128i y) {
  const __m512i d = byte_reverse(data);
  return first ? _mm512_xor_si512(d, _mm512_zextsi128_si512(y)) : d;
}

TAMBERLIN_INLINE_V512 __m128i fold_lanes(__m512i v) {
  const __m256i h = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

TAMBERLIN_INLINE_V512 __m128i reduce(const Sum4& sum) {
  ghash_hw::Sum s;
  s.lo = fold_lanes(sum.lo);
  s.hi = fold_lanes(sum.hi);
  s.mid = fold_lanes(sum.mid);
  return ghash_hw::finish(s);
}

// y folded into a run of n <= WIDE blocks (n * 16 <= bytes < n * 16 + 16 readable at data, a
// partial last block zero-padded in the register), reduced once.
TAMBERLIN_INLINE_V512 __m128i hash_run(const Powers512& p, __m128i y, const std::uint8_t* data, std::size_t bytes) {
  const int n = static_cast<int>((bytes + 15) / 16);
  const int first = WIDE - n;
  Sum4 sum;
  for (int j = 0; 4 * j < n; ++j) {
    const std::size_t at = 64 * static_cast<std::size_t>(j);
    const __m512i d = _mm512_maskz_loadu_epi8(byte_mask(bytes - at), data + at);
    add4(sum, p, first + 4 * j, hash_input(d, j == 0, y));
  }
  return reduce(sum);
}

// A whole batch at data.
TAMBERLIN_INLINE_V512 __m128i hash_batch(const Powers512& p, __m128i y, const std::uint8_t* data) {
  Sum4 sum;
#pragma GCC unroll 8
  for (int j = 0; j < LANES; ++j) add4(sum, p, 4 * j, hash_input(load(data + 64 * j), j == 0, y));
  return reduce(sum);
}

// Counter mode on fewer than BATCH bytes with N registers of keystream (enough for length),
// masked loads and stores. With HASH, the ciphertext is hashed as it is made, its partial block
// zero-padded, and y becomes the hash.
template <bool HASH, int N>
TAMBERLIN_INLINE_V512 void tail_n(const RoundKeys& keys, const Powers512* p, __m512i c, __m128i& y,
                                  const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  __m512i ks[N];
  rounds<N>(keys, c, ks);
  Sum4 sum;
  const int first = WIDE - static_cast<int>((length + 15) / 16);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const std::size_t at = 64 * static_cast<std::size_t>(i);
    if (at >= length) break;
    const __mmask64 m = byte_mask(length - at);
    const __m512i x = _mm512_maskz_mov_epi8(m, last_round(keys, ks[i], _mm512_maskz_loadu_epi8(m, in + at)));
    _mm512_mask_storeu_epi8(out + at, m, x);
    if constexpr (HASH) add4(sum, *p, first + 4 * i, hash_input(x, i == 0, y));
  }
  if constexpr (HASH) y = reduce(sum);
}

// The fewest registers of keystream that cover length: a short message pays for few.
template <bool HASH>
TAMBERLIN_INLINE_V512 void tail(const RoundKeys& keys, const Powers512* p, __m512i c, __m128i& y,
                                const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  if (length > 4 * 64) {
    tail_n<HASH, 8>(keys, p, c, y, in, out, length);
  } else if (length > 2 * 64) {
    tail_n<HASH, 4>(keys, p, c, y, in, out, length);
  } else if (length > 64) {
    tail_n<HASH, 2>(keys, p, c, y, in, out, length);
  } else {
    tail_n<HASH, 1>(keys, p, c, y, in, out, length);
  }
}

// One batch of keystream XOR in, written to out.
TAMBERLIN_INLINE_V512 void ctr_batch(const RoundKeys& keys, __m512i c, const std::uint8_t* in, std::uint8_t* out) {
  __m512i ks[LANES];
  rounds<LANES>(keys, c, ks);
#pragma GCC unroll 8
  for (int i = 0; i < LANES; ++i) store(out + 64 * i, last_round(keys, ks[i], load(in + 64 * i)));
}

TAMBERLIN_TARGET_VAES512 void ctr(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t length) {
  const ClearZmmOnExit clear;
  if (length == 0) return;
  const RoundKeys keys = round_keys(view(state));
  __m512i c = first_counters(counter);
  for (; length >= BATCH; length -= BATCH, in += BATCH, out += BATCH) {
    ctr_batch(keys, c, in, out);
    c = _mm512_add_epi32(c, step(WIDE));
  }
  __m128i unused = _mm_setzero_si128();
  if (length > 0) tail<false>(keys, nullptr, c, unused, in, out, length);
}

TAMBERLIN_TARGET_VAES512 void ghash(const GcmState& state, std::uint8_t y[16], const std::uint8_t* data,
                                    std::size_t length) {
  const ClearZmmOnExit clear;
  if (length < 16) return;
  const Powers512 p(view(state).h, length / 16);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  for (; length >= BATCH; length -= BATCH, data += BATCH) acc = hash_batch(p, acc, data);
  if (length >= 16) acc = hash_run(p, acc, data, length & ~std::size_t{15});
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

TAMBERLIN_TARGET_VAES512 void seal(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                   std::uint8_t* out, std::uint8_t y[16], std::size_t length) {
  const ClearZmmOnExit clear;
  if (length == 0) return;
  const Vaes512State& s = view(state);
  const RoundKeys keys = round_keys(s);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  __m512i c = first_counters(counter);
  // The low byte of the first counter of each batch. The counter is public: it comes from the
  // nonce and the position.
  unsigned low = counter[15];
  const bool batches = length >= BATCH;
  // The first batch has nothing to hash: it runs while the powers are built.
  if (batches) {
    ctr_batch(keys, c, in, out);
    c = _mm512_add_epi32(c, step(WIDE));
    low += WIDE;
    length -= BATCH, in += BATCH, out += BATCH;
  }
  const Powers512 p(s.h, (length + 15) / 16 + (batches ? WIDE : 0));
  if (batches) {
    for (; length >= BATCH; length -= BATCH, in += BATCH, out += BATCH) {
      __m512i ks[LANES];
      if ((low & 0xFF) <= 256 - WIDE) {
        // No carry out of the last byte in this batch: the blocks are the first register's plus
        // a byte add, one shuffle for the batch.
        const __m512i base = counter_order(c);
#pragma GCC unroll 8
        for (int i = 0; i < LANES; ++i)
          ks[i] = _mm512_xor_si512(_mm512_add_epi32(base, step(i << 26)), keys.k[0]);
      } else {
#pragma GCC unroll 8
        for (int i = 0; i < LANES; ++i)
          ks[i] = _mm512_xor_si512(counter_order(_mm512_add_epi32(c, step(4 * i))), keys.k[0]);
      }
      // The previous batch, from L1, one register into the hash per round for the first eight.
      const std::uint8_t* previous = out - BATCH;
      Sum4 sum;
#pragma GCC unroll 13
      for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
        for (int i = 0; i < LANES; ++i) ks[i] = _mm512_aesenc_epi128(ks[i], keys.k[r]);
        if (r <= LANES) add4(sum, p, 4 * (r - 1), hash_input(load(previous + 64 * (r - 1)), r == 1, acc));
      }
      acc = reduce(sum);
#pragma GCC unroll 8
      for (int i = 0; i < LANES; ++i) store(out + 64 * i, last_round(keys, ks[i], load(in + 64 * i)));
      c = _mm512_add_epi32(c, step(WIDE));
      low += WIDE;
    }
    acc = hash_batch(p, acc, out - BATCH);
  }
  if (length > 0) tail<true>(keys, &p, c, acc, in, out, length);
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

TAMBERLIN_TARGET_VAES512 void copy_ghash(const GcmState& state, const std::uint8_t* in, std::uint8_t* out,
                                         std::uint8_t y[16], std::size_t length) {
  const ClearZmmOnExit clear;
  if (length == 0) return;
  const Powers512 p(view(state).h, (length + 15) / 16);
  __m128i acc = ghash_hw::byte_reverse(_mm_loadu_si128(ptr(y)));
  for (; length >= BATCH; length -= BATCH, in += BATCH, out += BATCH) {
    // Hashed from the registers just stored: the value hashed is the value written.
    Sum4 sum;
#pragma GCC unroll 8
    for (int j = 0; j < LANES; ++j) {
      const __m512i d = load(in + 64 * j);
      store(out + 64 * j, d);
      add4(sum, p, 4 * j, hash_input(d, j == 0, acc));
    }
    acc = reduce(sum);
  }
  if (length > 0) {
    const int first = WIDE - static_cast<int>((length + 15) / 16);
    Sum4 sum;
    for (int j = 0; 64 * static_cast<std::size_t>(j) < length; ++j) {
      const std::size_t at = 64 * static_cast<std::size_t>(j);
      const __mmask64 m = byte_mask(length - at);
      const __m512i d = _mm512_maskz_loadu_epi8(m, in + at);
      _mm512_mask_storeu_epi8(out + at, m, d);
      add4(sum, p, first + 4 * j, hash_input(d, j == 0, acc));
    }
    acc = reduce(sum);
  }
  _mm_storeu_si128(ptr(y), ghash_hw::byte_reverse(acc));
}

bool available() { return cpu_features().vaes && cpu_features().avx512; }

}  // namespace

extern const GcmImpl GCM_VAES512 = {"vaes512", available, init, encrypt_block, ctr, ghash, seal, copy_ghash, BLOCK_LEN};

}  // namespace tamberlin
