#include "aes_soft128.h"

#include "aes_sbox.h"
#include "ct.h"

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

TAMBERLIN_INLINE Vec128 load(const std::uint8_t* p) {
  Vec128 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

TAMBERLIN_INLINE void store(std::uint8_t* p, Vec128 v) { __builtin_memcpy(p, &v, sizeof v); }

TAMBERLIN_INLINE Vec128 splat(std::uint64_t x) { return Vec128{x, x}; }

TAMBERLIN_INLINE void swap_move(Vec128& a, Vec128& b, std::uint64_t mask, unsigned n) {
  const Vec128 t = ((a >> n) ^ b) & splat(mask);
  b ^= t;
  a ^= t << n;
}

// Swaps the vector index with the bit index within every byte: eight 8x8 bit transpositions per
// byte position, its own inverse. Bits never cross a byte, so 64-bit lane shifts do.
TAMBERLIN_INLINE void transpose(Vec128 q[8]) {
  constexpr std::uint64_t M1 = 0x5555555555555555, M2 = 0x3333333333333333, M4 = 0x0F0F0F0F0F0F0F0F;
  swap_move(q[0], q[1], M1, 1);
  swap_move(q[2], q[3], M1, 1);
  swap_move(q[4], q[5], M1, 1);
  swap_move(q[6], q[7], M1, 1);
  swap_move(q[0], q[2], M2, 2);
  swap_move(q[1], q[3], M2, 2);
  swap_move(q[4], q[6], M2, 2);
  swap_move(q[5], q[7], M2, 2);
  swap_move(q[0], q[4], M4, 4);
  swap_move(q[1], q[5], M4, 4);
  swap_move(q[2], q[6], M4, 4);
  swap_move(q[3], q[7], M4, 4);
}

template <int... I>
TAMBERLIN_INLINE Vec128 shuffle(Vec128 x) {
  const Bytes16 b = (Bytes16)x;
  return (Vec128)__builtin_shufflevector(b, b, I...);
}

// Byte 4c + r is row r of column c. ShiftRows moves row r left by r columns.
TAMBERLIN_INLINE Vec128 shift_rows(Vec128 x) { return shuffle<0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11>(x); }

// ShiftRows, then each column rotated up one row: the next row's byte of the shifted state.
TAMBERLIN_INLINE Vec128 shift_rows_rot1(Vec128 x) {
  return shuffle<5, 10, 15, 0, 9, 14, 3, 4, 13, 2, 7, 8, 1, 6, 11, 12>(x);
}

TAMBERLIN_INLINE Vec128 rot2(Vec128 x) { return shuffle<2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13>(x); }

// ShiftRows and MixColumns: with a = this row, b the next down the column, c and d the two after,
// 2a + 3b + c + d = 2(a + b) + b + (c + d), and c + d is a + b two rows on.
TAMBERLIN_INLINE void shift_mix(Vec128 q[8]) {
  Vec128 t[8], b[8];
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) {
    b[i] = shift_rows_rot1(q[i]);
    t[i] = shift_rows(q[i]) ^ b[i];
  }
  const Vec128 doubled[8] = {t[7], t[0] ^ t[7], t[1], t[2] ^ t[7], t[3] ^ t[7], t[4], t[5], t[6]};
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) q[i] = doubled[i] ^ b[i] ^ rot2(t[i]);
}

TAMBERLIN_INLINE void add_round_key(Vec128 q[8], const Vec128 rk[8]) {
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) q[i] ^= rk[i];
}

TAMBERLIN_INLINE void encrypt_planes(const AesSoft128Key& key, Vec128 q[8]) {
  add_round_key(q, key.planes[0]);
  for (std::size_t r = 1; r < AES256_ROUNDS; ++r) {
    aes_circuit::sub_bytes<Vec128, false>(q);
    shift_mix(q);
    add_round_key(q, key.planes[r]);
  }
  aes_circuit::sub_bytes<Vec128, false>(q);
  TAMBERLIN_UNROLL
  for (unsigned i = 0; i < 8; ++i) q[i] = shift_rows(q[i]);
  add_round_key(q, key.planes[AES256_ROUNDS]);
}

TAMBERLIN_INLINE void slice(const std::uint8_t in[SLICE_LEN], Vec128 q[8]) {
  TAMBERLIN_UNROLL
  for (unsigned j = 0; j < 8; ++j) q[j] = load(in + BLOCK_LEN * j);
  transpose(q);
}

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

void aes_soft128_slice(const std::uint8_t in[SLICE_LEN], Vec128 q[8]) { slice(in, q); }

void aes_soft128_unslice(Vec128 q[8], std::uint8_t out[SLICE_LEN]) {
  transpose(q);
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
  Vec128 q[8] = {load(in)};
  transpose(q);
  encrypt_planes(key, q);
  transpose(q);
  store(out, q[0]);
}

void aes256_soft128_ctr(const AesSoft128Key& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                        std::uint8_t* out, std::size_t length) {
  if (length == 0) return;
  // Counter blocks: public, like the nonce they carry.
  std::uint8_t blocks[SLICE_LEN];
  TAMBERLIN_UNROLL
  for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) __builtin_memcpy(blocks + BLOCK_LEN * j, counter, 12);
  std::uint32_t value = load_be32(counter + 12);
  Vec128 q[8];
  for (;;) {
    TAMBERLIN_UNROLL
    for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) store_be32(blocks + BLOCK_LEN * j + 12, value + j);
    value += SLICE_BLOCKS;
    slice(blocks, q);
    encrypt_planes(key, q);
    transpose(q);
    if (length < SLICE_LEN) break;
    TAMBERLIN_UNROLL
    for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) store(out + BLOCK_LEN * j, load(in + BLOCK_LEN * j) ^ q[j]);
    in += SLICE_LEN;
    out += SLICE_LEN;
    length -= SLICE_LEN;
    if (length == 0) return;
  }
  // The tail: the head of the keystream of one more pass.
  std::uint8_t pad[SLICE_LEN];
  TAMBERLIN_UNROLL
  for (std::size_t j = 0; j < SLICE_BLOCKS; ++j) store(pad + BLOCK_LEN * j, q[j]);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ pad[i]);
  ct::wipe(pad, sizeof pad);
}

}  // namespace tamberlin
