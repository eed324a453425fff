#include "aes.h"

#include "aes_sbox.h"
#include "../ct.h"

// Everything a pass touches is inlined into it, so the state stays in registers (WebAssembly
// locals) instead of an array in memory; nor is it wiped, which would put it there. What spills
// of it reach the stack the callers' stack burn clears (the host's, the WebAssembly exports').
#define TAMBERLIN_INLINE inline __attribute__((always_inline))
// Loops over the eight planes are unrolled for the same reason: clang keeps some rolled, with
// the planes in a memory array.
#define TAMBERLIN_UNROLL _Pragma("GCC unroll 8")

namespace tamberlin {
namespace {

typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));

// gcc without SSSE3's pshufb moves the bytes of a general shuffle one at a time through general
// registers; there the byte moves are built from lane rotations and interleavings instead, a
// tenth of the instructions. Elsewhere (clang's SSE2 code, NEON, SIMD128) one shuffle is best.
#if defined(__x86_64__) && !defined(__SSSE3__) && !defined(__clang__)
#define TAMBERLIN_NO_BYTE_SHUFFLE 1
#else
#define TAMBERLIN_NO_BYTE_SHUFFLE 0
#endif

TAMBERLIN_INLINE Vec128 load(const std::uint8_t* p) {
  Vec128 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

TAMBERLIN_INLINE void store(std::uint8_t* p, Vec128 v) { __builtin_memcpy(p, &v, sizeof v); }

TAMBERLIN_INLINE Vec128 splat(std::uint64_t x) { return Vec128{x, x}; }

using aes_circuit::transpose;

template <int... I>
TAMBERLIN_INLINE Vec128 shuffle(Vec128 x) {
  const Bytes16 b = (Bytes16)x;
  return (Vec128)__builtin_shufflevector(b, b, I...);
}

// The planes hold the state by rows: byte 4r + c is row r of column c, where a block has it at
// 4c + r. The column rotations of MixColumns are then whole 32-bit lanes moving (a single
// pshufd on x86-64, what WebAssembly engines make of them too), and only ShiftRows moves bytes.
#if TAMBERLIN_NO_BYTE_SHUFFLE
// Twice interleaving the low half with the high half: punpcklbw.
TAMBERLIN_INLINE Vec128 interleave_halves(Vec128 x) {
  const Bytes16 b = (Bytes16)x, high = (Bytes16)__builtin_shufflevector(x, x, 1, 1);
  return (Vec128)__builtin_shufflevector(b, high, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
TAMBERLIN_INLINE Vec128 to_rows(Vec128 x) { return interleave_halves(interleave_halves(x)); }
#elif defined(__wasm_simd128__)
// A swizzle by constant indices, as shift_rows below.
TAMBERLIN_INLINE Vec128 to_rows(Vec128 x) {
  typedef signed char Signed16 __attribute__((vector_size(16)));
  const Signed16 indices = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  return (Vec128)__builtin_wasm_swizzle_i8x16((Signed16)x, indices);
}
#else
TAMBERLIN_INLINE Vec128 to_rows(Vec128 x) { return shuffle<0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15>(x); }
#endif

typedef std::uint32_t Words4 __attribute__((vector_size(16)));

// Row r moves left by r columns: lane r rotates right by 8r bits.
#if TAMBERLIN_NO_BYTE_SHUFFLE
template <unsigned N>
TAMBERLIN_INLINE Words4 rotr_lanes(Words4 x) {
  return (x >> N) | (x << (32 - N));
}

TAMBERLIN_INLINE Vec128 shift_rows(Vec128 v) {
  const Words4 x = (Words4)v;
  const Words4 odd = {0, ~0u, 0, ~0u}, high = {0, 0, ~0u, ~0u};
  const Words4 y = x ^ ((x ^ rotr_lanes<8>(x)) & odd);
  return (Vec128)(y ^ ((y ^ rotr_lanes<16>(y)) & high));
}
#elif defined(__wasm_simd128__)
// A swizzle by constant indices: V8 then emits one pshufb, where a constant shuffle rebuilds its
// mask at every use and a swizzle by indices it cannot see first clamps them (paddusb).
TAMBERLIN_INLINE Vec128 shift_rows(Vec128 x) {
  typedef signed char Signed16 __attribute__((vector_size(16)));
  const Signed16 indices = {0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14};
  return (Vec128)__builtin_wasm_swizzle_i8x16((Signed16)x, indices);
}
#else
TAMBERLIN_INLINE Vec128 shift_rows(Vec128 x) { return shuffle<0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14>(x); }
#endif

// Row r takes row r + 1, and row r + 2: whole lanes, one pshufd. (Written as word shuffles, the
// WebAssembly build came out 5% slower from the same shuffles, so only gcc sees them so.)
#if TAMBERLIN_NO_BYTE_SHUFFLE
TAMBERLIN_INLINE Vec128 rot1(Vec128 x) {
  const Words4 w = (Words4)x;
  return (Vec128)__builtin_shufflevector(w, w, 1, 2, 3, 0);
}
TAMBERLIN_INLINE Vec128 rot2(Vec128 x) {
  const Words4 w = (Words4)x;
  return (Vec128)__builtin_shufflevector(w, w, 2, 3, 0, 1);
}
#else
TAMBERLIN_INLINE Vec128 rot1(Vec128 x) { return shuffle<4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3>(x); }
TAMBERLIN_INLINE Vec128 rot2(Vec128 x) { return shuffle<8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7>(x); }
#endif

// ShiftRows and MixColumns: with a = this row, b the next down the column, c and d the two after,
// 2a + 3b + c + d = 2(a + b) + b + (c + d), and c + d is a + b two rows on.
TAMBERLIN_INLINE void shift_mix(Vec128 q[8]) {
  Vec128 t[8], b[8];
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) {
    const Vec128 s = shift_rows(q[i]);
    b[i] = rot1(s);
    t[i] = s ^ b[i];
  }
  const Vec128 doubled[8] = {t[7], t[0] ^ t[7], t[1], t[2] ^ t[7], t[3] ^ t[7], t[4], t[5], t[6]};
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) q[i] = doubled[i] ^ b[i] ^ rot2(t[i]);
}

TAMBERLIN_INLINE void add_round_key(Vec128 q[8], const Vec128 rk[8]) {
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) q[i] ^= rk[i];
}

// N states a round at a time: a round of one overlaps the others', where a single state's
// rounds only wait on each other.
template <unsigned N>
TAMBERLIN_INLINE void encrypt_planes(const AesSoft128Key& key, Vec128 (&q)[N][8]) {
  TAMBERLIN_UNROLL
  for (unsigned n = 0; n < N; ++n) add_round_key(q[n], key.planes[0]);
  for (std::size_t r = 1; r < AES256_ROUNDS; ++r) {
    TAMBERLIN_UNROLL
    for (unsigned n = 0; n < N; ++n) {
      aes_circuit::sub_bytes<Vec128, false>(q[n]);
      shift_mix(q[n]);
      add_round_key(q[n], key.planes[r]);
    }
  }
  TAMBERLIN_UNROLL
  for (unsigned n = 0; n < N; ++n) {
    aes_circuit::sub_bytes<Vec128, false>(q[n]);
    TAMBERLIN_UNROLL
    for (unsigned i = 0; i < 8; ++i) q[n][i] = shift_rows(q[n][i]);
    add_round_key(q[n], key.planes[AES256_ROUNDS]);
  }
}

TAMBERLIN_INLINE void slice(const std::uint8_t in[SLICE_LEN], Vec128 q[8]) {
  TAMBERLIN_UNROLL
  for (unsigned j = 0; j < 8; ++j) q[j] = to_rows(load(in + BLOCK_LEN * j));
  transpose(q);
}

// The planes back to eight blocks in q[0] to q[7]; to_rows is its own inverse.
TAMBERLIN_INLINE void unslice(Vec128 q[8]) {
  transpose(q);
  TAMBERLIN_UNROLL
  for (unsigned j = 0; j < 8; ++j) q[j] = to_rows(q[j]);
}

// Counter blocks made in registers, in row order (public, like the nonce they carry). The
// counter is column 3, so its bytes are the top bytes of the four 32-bit lanes: lane r holds the
// counter shifted left by 8r, and adding 1 << 8r to it steps the counter modulo 2^32.
struct Counter {
  Words4 nonce, shifted;
};

// The keystream of N passes from the counter on, as blocks in q[n][0..7].
template <unsigned N>
TAMBERLIN_INLINE void keystream(const AesSoft128Key& key, Counter& counter, Vec128 (&q)[N][8]) {
  const Words4 step = {1, 1u << 8, 1u << 16, 1u << 24};
  const Words4 top = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  TAMBERLIN_UNROLL
  for (unsigned n = 0; n < N; ++n) {
    TAMBERLIN_UNROLL
    for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) {
      q[n][j] = (Vec128)((counter.shifted & top) | counter.nonce);
      counter.shifted += step;
    }
    transpose(q[n]);
  }
  encrypt_planes<N>(key, q);
  TAMBERLIN_UNROLL
  for (unsigned n = 0; n < N; ++n) unslice(q[n]);
}

TAMBERLIN_INLINE void xor_pass(const std::uint8_t* in, std::uint8_t* out, const Vec128 pad[8]) {
  TAMBERLIN_UNROLL
  for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) store(out + BLOCK_LEN * j, load(in + BLOCK_LEN * j) ^ pad[j]);
}

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

void aes_soft128_slice(const std::uint8_t in[SLICE_LEN], Vec128 q[8]) { slice(in, q); }

void aes_soft128_unslice(Vec128 q[8], std::uint8_t out[SLICE_LEN]) {
  unslice(q);
  TAMBERLIN_UNROLL
  for (unsigned j = 0; j < 8; ++j) store(out + BLOCK_LEN * j, q[j]);
}

void aes256_soft128_init(AesSoft128Key& key_out, const std::uint8_t key[AES256_KEY_LEN]) {
  std::uint8_t schedule[AES256_SCHEDULE_LEN];
  std::uint8_t copies[SLICE_LEN];
  aes256_expand_key(key, schedule);
  // The S-box without its constant leaves each byte off by 0x63 (bits 0, 1, 5 and 6), and ShiftRows
  // and MixColumns keep a constant in every byte as it is (2 + 3 + 1 + 1 = 1), so the next round
  // key takes it.
  const Vec128 ones = splat(~std::uint64_t{0});
  const Vec128 constant[8] = {ones, ones, {}, {}, {}, ones, ones, {}};
  for (std::size_t r = 0; r <= AES256_ROUNDS; ++r) {
    for (std::size_t b = 0; b < SLICE_BLOCKS; ++b) {
      for (std::size_t i = 0; i < BLOCK_LEN; ++i) copies[BLOCK_LEN * b + i] = schedule[BLOCK_LEN * r + i];
    }
    Vec128* planes = key_out.planes[r];
    slice(copies, planes);
    if (r > 0) add_round_key(planes, constant);
  }
  ct::wipe(schedule, sizeof schedule);
  ct::wipe(copies, sizeof copies);
}

void aes256_soft128_encrypt_block(const AesSoft128Key& key, const std::uint8_t in[BLOCK_LEN],
                                  std::uint8_t out[BLOCK_LEN]) {
  Vec128 q[1][8] = {{to_rows(load(in))}};
  transpose(q[0]);
  encrypt_planes<1>(key, q);
  unslice(q[0]);
  store(out, q[0][0]);
}

void aes256_soft128_ctr(const AesSoft128Key& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                        std::uint8_t* out, std::size_t length) {
  if (length == 0) return;
  std::uint8_t rows[BLOCK_LEN];
  for (std::size_t n = 0; n < BLOCK_LEN; ++n) rows[4 * (n % 4) + n / 4] = n < 12 ? counter[n] : 0;
  const std::uint32_t value = load_be32(counter + 12);
  Counter next = {(Words4)load(rows), {value, value << 8, value << 16, value << 24}};
  // Two passes at a time while they are whole, then one.
  while (length >= 2 * SLICE_LEN) {
    Vec128 q[2][8];
    keystream<2>(key, next, q);
    xor_pass(in, out, q[0]);
    xor_pass(in + SLICE_LEN, out + SLICE_LEN, q[1]);
    in += 2 * SLICE_LEN;
    out += 2 * SLICE_LEN;
    length -= 2 * SLICE_LEN;
  }
  if (length == 0) return;
  Vec128 q[1][8];
  for (;;) {
    keystream<1>(key, next, q);
    if (length < SLICE_LEN) break;
    xor_pass(in, out, q[0]);
    in += SLICE_LEN;
    out += SLICE_LEN;
    length -= SLICE_LEN;
    if (length == 0) return;
  }
  // The tail: the head of the keystream of one more pass.
  std::uint8_t pad[SLICE_LEN];
  TAMBERLIN_UNROLL
  for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) store(pad + BLOCK_LEN * j, q[0][j]);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ pad[i]);
  ct::wipe(pad, sizeof pad);
}

}  // namespace tamberlin
