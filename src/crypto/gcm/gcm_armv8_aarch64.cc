// AES-256 counter mode and GHASH on the ARMv8 Cryptography Extensions (AESE/AESMC and
// PMULL/PMULL2): eight blocks in flight, hashed with one reduction per eight. Sealing stitches
// the two: the ciphertext of one batch is hashed while the rounds of the next run.
//
// GHASH works on blocks whose bits are reversed within each byte (RBIT): the 128-bit lane then
// holds the field element with the coefficient of x^i in bit i, PMULL's own order, so products
// need no shift and reduce with the plain constant x^7 + x^2 + x + 1.
#include <arm_neon.h>

#include <cstring>
#include <new>

#include "../cpu/cpu.h"
#include "../ct.h"
#include "gcm.h"

#define TAMBERLIN_INLINE_ARMV8 inline __attribute__((always_inline)) TAMBERLIN_TARGET_ARMV8_CRYPTO

namespace tamberlin {
namespace {

constexpr int WIDE = 8;

// clang 14's arm_neon.h declares the crypto intrinsics only for a file built wholly for them;
// its builtins work under the target attribute.
#if defined(__clang__) && !defined(__ARM_FEATURE_AES)
TAMBERLIN_INLINE_ARMV8 uint8x16_t aese(uint8x16_t v, uint8x16_t k) {
  return reinterpret_cast<uint8x16_t>(
      __builtin_neon_vaeseq_v(reinterpret_cast<int8x16_t>(v), reinterpret_cast<int8x16_t>(k), 48));
}
TAMBERLIN_INLINE_ARMV8 uint8x16_t aesmc(uint8x16_t v) {
  return reinterpret_cast<uint8x16_t>(__builtin_neon_vaesmcq_v(reinterpret_cast<int8x16_t>(v), 48));
}
TAMBERLIN_INLINE_ARMV8 uint64x2_t to_lanes(poly128_t p) {
  uint64x2_t v;
  std::memcpy(&v, &p, sizeof v);
  return v;
}
TAMBERLIN_INLINE_ARMV8 uint64x2_t clmul_lo(uint64x2_t a, uint64x2_t b) {
  return to_lanes(__builtin_neon_vmull_p64(vgetq_lane_u64(a, 0), vgetq_lane_u64(b, 0)));
}
TAMBERLIN_INLINE_ARMV8 uint64x2_t clmul_hi(uint64x2_t a, uint64x2_t b) {
  return to_lanes(__builtin_neon_vmull_p64(vgetq_lane_u64(a, 1), vgetq_lane_u64(b, 1)));
}
#else
TAMBERLIN_INLINE_ARMV8 uint8x16_t aese(uint8x16_t v, uint8x16_t k) { return vaeseq_u8(v, k); }
TAMBERLIN_INLINE_ARMV8 uint8x16_t aesmc(uint8x16_t v) { return vaesmcq_u8(v); }
TAMBERLIN_INLINE_ARMV8 uint64x2_t clmul_lo(uint64x2_t a, uint64x2_t b) {
  return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)),
                                          static_cast<poly64_t>(vgetq_lane_u64(b, 0))));
}
TAMBERLIN_INLINE_ARMV8 uint64x2_t clmul_hi(uint64x2_t a, uint64x2_t b) {
  return vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(b)));
}
#endif

// Every vector register to zero, so that no key, keystream or hash state outlives the call in
// one. v8-v15 are named too: the compiler then saves their low halves (the caller's, restored on
// return) and the high halves, which the caller does not own, leave as zeros. The memory clobber
// keeps every store of the call before it, so nothing is held across it in a register.
TAMBERLIN_INLINE_ARMV8 void clear_vector_registers() {
  __asm__ __volatile__(
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "movi v8.16b, #0\n\tmovi v9.16b, #0\n\tmovi v10.16b, #0\n\tmovi v11.16b, #0\n\t"
      "movi v12.16b, #0\n\tmovi v13.16b, #0\n\tmovi v14.16b, #0\n\tmovi v15.16b, #0\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0"
      :
      :
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15",
        "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30",
        "v31", "memory");
}

// Clears the vector registers when the entry point it lives in returns, by whichever way.
struct ClearOnExit {
  TAMBERLIN_INLINE_ARMV8 ~ClearOnExit() { clear_vector_registers(); }
};

struct Armv8State {
  // Round keys 0 to 14 in FIPS 197 byte order, as AESE takes them.
  alignas(16) std::uint8_t round[15][16];
  // H = AES(key, 0) with the bits of each byte reversed; higher powers are built per call.
  alignas(16) std::uint8_t h[16];
};

const Armv8State& view(const GcmState& s) { return *std::launder(reinterpret_cast<const Armv8State*>(s.bytes)); }

struct RoundKeys {
  uint8x16_t k[15];
};

TAMBERLIN_INLINE_ARMV8 RoundKeys load_keys(const Armv8State& s) {
  RoundKeys rk;
  for (int r = 0; r < 15; ++r) rk.k[r] = vld1q_u8(s.round[r]);
  return rk;
}

// AESE is AddRoundKey, ShiftRows and SubBytes; AESMC is MixColumns. Thirteen full rounds, a
// last one without MixColumns, and round key 14 added alone.
TAMBERLIN_INLINE_ARMV8 uint8x16_t encrypt(const RoundKeys& rk, uint8x16_t b) {
#pragma GCC unroll 13
  for (int r = 0; r < 13; ++r) b = aesmc(aese(b, rk.k[r]));
  return veorq_u8(aese(b, rk.k[13]), rk.k[14]);
}

// SubWord of a word: with all four columns equal, ShiftRows moves nothing, so AESE with a zero
// key is SubBytes alone.
TAMBERLIN_INLINE_ARMV8 std::uint32_t sub_word(std::uint32_t w) {
  const uint8x16_t v = aese(vreinterpretq_u8_u32(vdupq_n_u32(w)), vdupq_n_u8(0));
  return vgetq_lane_u32(vreinterpretq_u32_u8(v), 0);
}

TAMBERLIN_INLINE_ARMV8 uint64x2_t to_field(uint8x16_t block) { return vreinterpretq_u64_u8(vrbitq_u8(block)); }
TAMBERLIN_INLINE_ARMV8 uint8x16_t from_field(uint64x2_t e) { return vrbitq_u8(vreinterpretq_u8_u64(e)); }

// The 256-bit product hi:lo folded to 128 bits: x^128 = x^7 + x^2 + x + 1, so the top 64 bits
// times 0x87 go 128 bits down, then the next 64 bits likewise.
TAMBERLIN_INLINE_ARMV8 uint64x2_t reduce(uint64x2_t lo, uint64x2_t hi) {
  const uint64x2_t poly = vdupq_n_u64(0x87);
  const uint64x2_t zero = vdupq_n_u64(0);
  const uint64x2_t t = clmul_hi(hi, poly);
  lo = veorq_u64(lo, vextq_u64(zero, t, 1));
  hi = veorq_u64(hi, vextq_u64(t, zero, 1));
  return veorq_u64(lo, clmul_lo(hi, poly));
}

// Products summed unreduced: lo, hi and the Karatsuba middle term.
struct Sum {
  uint64x2_t lo, hi, mid;
};

TAMBERLIN_INLINE_ARMV8 Sum zero_sum() { return {vdupq_n_u64(0), vdupq_n_u64(0), vdupq_n_u64(0)}; }

// Adds d * k, given k's Karatsuba factor kk (the XOR of k's halves, in the low lane).
TAMBERLIN_INLINE_ARMV8 void add_product(Sum& s, uint64x2_t d, uint64x2_t k, uint64x2_t kk) {
  s.lo = veorq_u64(s.lo, clmul_lo(d, k));
  s.hi = veorq_u64(s.hi, clmul_hi(d, k));
  s.mid = veorq_u64(s.mid, clmul_lo(veorq_u64(d, vextq_u64(d, d, 1)), kk));
}

TAMBERLIN_INLINE_ARMV8 uint64x2_t finish(const Sum& s) {
  const uint64x2_t zero = vdupq_n_u64(0);
  const uint64x2_t mid = veorq_u64(s.mid, veorq_u64(s.lo, s.hi));
  return reduce(veorq_u64(s.lo, vextq_u64(zero, mid, 1)), veorq_u64(s.hi, vextq_u64(mid, zero, 1)));
}

TAMBERLIN_INLINE_ARMV8 uint64x2_t karatsuba_factor(uint64x2_t k) { return veorq_u64(k, vextq_u64(k, k, 1)); }

TAMBERLIN_INLINE_ARMV8 uint64x2_t multiply(uint64x2_t a, uint64x2_t b) {
  Sum s = zero_sum();
  add_product(s, a, b, karatsuba_factor(b));
  return finish(s);
}

// H^1 ... H^count (count <= WIDE) with their Karatsuba factors: h[k - 1] = H^k. Built per call,
// and only as many as the length needs.
struct Powers {
  alignas(16) std::uint8_t h[WIDE][16];
  alignas(16) std::uint8_t hk[WIDE][16];
  ~Powers() { ct::wipe(this, sizeof *this); }
};

TAMBERLIN_TARGET_ARMV8_CRYPTO void build_powers(Powers& p, const std::uint8_t key[16], std::size_t count) {
  if (count > WIDE) count = WIDE;
  const uint64x2_t h1 = vreinterpretq_u64_u8(vld1q_u8(key));
  uint64x2_t k = h1;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) k = multiply(k, h1);
    vst1q_u8(p.h[i], vreinterpretq_u8_u64(k));
    vst1q_u8(p.hk[i], vreinterpretq_u8_u64(karatsuba_factor(k)));
  }
}

TAMBERLIN_INLINE_ARMV8 void add_block(Sum& sum, const Powers& p, int power, uint64x2_t d) {
  add_product(sum, d, vreinterpretq_u64_u8(vld1q_u8(p.h[power - 1])),
              vreinterpretq_u64_u8(vld1q_u8(p.hk[power - 1])));
}

// y = (...((y ^ b0) H ^ b1) H ... ^ b(n-1)) H computed as sum bi H^(n-i), one reduction at the end.
TAMBERLIN_INLINE_ARMV8 uint64x2_t hash_run(const Powers& p, uint64x2_t y, const std::uint8_t* data, int n) {
  Sum sum = zero_sum();
  for (int i = 0; i < n; ++i) {
    uint64x2_t d = to_field(vld1q_u8(data + 16 * i));
    if (i == 0) d = veorq_u64(d, y);
    add_block(sum, p, n - i, d);
  }
  return finish(sum);
}

// The same over a full batch held in registers.
TAMBERLIN_INLINE_ARMV8 uint64x2_t hash_batch(const Powers& p, uint64x2_t y, const uint8x16_t x[WIDE]) {
  Sum sum = zero_sum();
#pragma GCC unroll 8
  for (int i = 0; i < WIDE; ++i) {
    uint64x2_t d = to_field(x[i]);
    if (i == 0) d = veorq_u64(d, y);
    add_block(sum, p, WIDE - i, d);
  }
  return finish(sum);
}

// Counter blocks: the nonce part as given, the last 32 bits a big-endian count stepped modulo
// 2^32 (inc32). The counter is public, so it is kept as a plain integer.
struct Counter {
  uint32x4_t base;
  std::uint32_t next;
};

TAMBERLIN_INLINE_ARMV8 Counter load_counter(const std::uint8_t counter[16]) {
  const uint32x4_t base = vreinterpretq_u32_u8(vld1q_u8(counter));
  return {base, __builtin_bswap32(vgetq_lane_u32(base, 3))};
}

TAMBERLIN_INLINE_ARMV8 uint8x16_t counter_block(const Counter& c, std::uint32_t i) {
  return vreinterpretq_u8_u32(vsetq_lane_u32(__builtin_bswap32(c.next + i), c.base, 3));
}

template <int N>
TAMBERLIN_INLINE_ARMV8 void keystream(const RoundKeys& rk, const Counter& c, uint8x16_t ks[N]) {
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = counter_block(c, static_cast<std::uint32_t>(i));
#pragma GCC unroll 13
  for (int r = 0; r < 13; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) ks[i] = aesmc(aese(ks[i], rk.k[r]));
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) ks[i] = veorq_u8(aese(ks[i], rk.k[13]), rk.k[14]);
}

// N blocks of counter mode when at least N are left; steps c, in, out and length past them.
template <int N>
TAMBERLIN_INLINE_ARMV8 void ctr_blocks(const RoundKeys& rk, Counter& c, const std::uint8_t*& in, std::uint8_t*& out,
                                       std::size_t& length) {
  if (length < N * 16) return;
  uint8x16_t ks[N];
  keystream<N>(rk, c, ks);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) vst1q_u8(out + 16 * i, veorq_u8(vld1q_u8(in + 16 * i), ks[i]));
  c.next += N;
  in += N * 16;
  out += N * 16;
  length -= N * 16;
}

// Counter mode on whole blocks from c, which is left at the next unused counter.
TAMBERLIN_INLINE_ARMV8 void ctr_run(const RoundKeys& rk, Counter& c, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t length) {
  while (length >= WIDE * 16) ctr_blocks<WIDE>(rk, c, in, out, length);
  // Fewer than WIDE blocks: four, two and one at a time, so that they still overlap.
  ctr_blocks<4>(rk, c, in, out, length);
  ctr_blocks<2>(rk, c, in, out, length);
  ctr_blocks<1>(rk, c, in, out, length);
}

TAMBERLIN_TARGET_ARMV8_CRYPTO void init(GcmState& state, const std::uint8_t key[32]) {
  ClearOnExit clear;
  Armv8State* s = gcm_emplace<Armv8State>(state);
  // FIPS 197 key expansion on little-endian words: RotWord is a right rotation by 8 bits and
  // Rcon goes into the low byte.
  std::uint32_t w[60];
  std::memcpy(w, key, 32);
  constexpr std::uint32_t RCON[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
  for (int i = 8; i < 60; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % 8 == 0) {
      t = sub_word((t >> 8) | (t << 24)) ^ RCON[i / 8 - 1];
    } else if (i % 8 == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - 8] ^ t;
  }
  std::memcpy(s->round, w, sizeof s->round);
  ct::wipe(w, sizeof w);
  const uint8x16_t h = encrypt(load_keys(*s), vdupq_n_u8(0));
  vst1q_u8(s->h, vrbitq_u8(h));
}

TAMBERLIN_TARGET_ARMV8_CRYPTO void encrypt_block(const GcmState& state, const std::uint8_t in[16],
                                                 std::uint8_t out[16]) {
  ClearOnExit clear;
  vst1q_u8(out, encrypt(load_keys(view(state)), vld1q_u8(in)));
}

TAMBERLIN_TARGET_ARMV8_CRYPTO void ctr(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t length) {
  ClearOnExit clear;
  const RoundKeys rk = load_keys(view(state));
  Counter c = load_counter(counter);
  ctr_run(rk, c, in, out, length);
}

TAMBERLIN_TARGET_ARMV8_CRYPTO void ghash(const GcmState& state, std::uint8_t y[16], const std::uint8_t* data,
                                         std::size_t length) {
  if (length < 16) return;
  ClearOnExit clear;
  Powers p;
  build_powers(p, view(state).h, length / 16);
  uint64x2_t acc = to_field(vld1q_u8(y));
  for (; length >= WIDE * 16; length -= WIDE * 16, data += WIDE * 16) acc = hash_run(p, acc, data, WIDE);
  if (length >= 16) acc = hash_run(p, acc, data, static_cast<int>(length / 16));
  vst1q_u8(y, from_field(acc));
}

TAMBERLIN_TARGET_ARMV8_CRYPTO void seal(const GcmState& state, const std::uint8_t counter[16], const std::uint8_t* in,
                                        std::uint8_t* out, std::uint8_t y[16], std::size_t length) {
  ClearOnExit clear;
  const Armv8State& s = view(state);
  const RoundKeys rk = load_keys(s);
  Powers p;
  build_powers(p, s.h, WIDE);
  uint64x2_t acc = to_field(vld1q_u8(y));
  Counter c = load_counter(counter);
  // x: the last batch of ciphertext, not yet hashed.
  uint8x16_t x[WIDE], ks[WIDE];
  keystream<WIDE>(rk, c, ks);
#pragma GCC unroll 8
  for (int i = 0; i < WIDE; ++i) {
    x[i] = veorq_u8(vld1q_u8(in + 16 * i), ks[i]);
    vst1q_u8(out + 16 * i, x[i]);
  }
  c.next += WIDE;
  for (length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16; length >= WIDE * 16;
       length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i) ks[i] = counter_block(c, static_cast<std::uint32_t>(i));
    // One block of the previous batch into the hash per round, for the first eight rounds.
    Sum sum = zero_sum();
#pragma GCC unroll 13
    for (int r = 0; r < 13; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < WIDE; ++i) ks[i] = aesmc(aese(ks[i], rk.k[r]));
      if (r < WIDE) {
        uint64x2_t d = to_field(x[r]);
        if (r == 0) d = veorq_u64(d, acc);
        add_block(sum, p, WIDE - r, d);
      }
    }
    acc = finish(sum);
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i) {
      x[i] = veorq_u8(vld1q_u8(in + 16 * i), veorq_u8(aese(ks[i], rk.k[13]), rk.k[14]));
      vst1q_u8(out + 16 * i, x[i]);
    }
    c.next += WIDE;
  }
  acc = hash_batch(p, acc, x);
  ct::wipe(ks, sizeof ks);
  vst1q_u8(y, from_field(acc));
}

TAMBERLIN_TARGET_ARMV8_CRYPTO void copy_ghash(const GcmState& state, const std::uint8_t* in, std::uint8_t* out,
                                              std::uint8_t y[16], std::size_t length) {
  ClearOnExit clear;
  Powers p;
  build_powers(p, view(state).h, WIDE);
  uint64x2_t acc = to_field(vld1q_u8(y));
  uint8x16_t x[WIDE];
  for (; length >= WIDE * 16; length -= WIDE * 16, in += WIDE * 16, out += WIDE * 16) {
#pragma GCC unroll 8
    for (int i = 0; i < WIDE; ++i) {
      x[i] = vld1q_u8(in + 16 * i);
      vst1q_u8(out + 16 * i, x[i]);
    }
    acc = hash_batch(p, acc, x);
  }
  vst1q_u8(y, from_field(acc));
}

bool available() {
  const CpuFeatures& f = cpu_features();
  return f.aes && f.pmull;
}

}  // namespace

extern const GcmImpl GCM_ARMV8 = {"armv8", available, init, encrypt_block, ctr, ghash, seal, copy_ghash, WIDE * 16};

}  // namespace tamberlin
