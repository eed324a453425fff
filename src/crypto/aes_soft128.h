// AES-256 bitsliced over eight blocks in eight 128-bit vectors, constant time: vector i holds bit
// i of all 128 bytes, byte 4r + c of a vector is row r, column c of each block's state and bit j
// of that byte belongs to block j. ShiftRows and the row rotations of MixColumns are then
// shuffles with fixed indices. Written with the compilers' vector extensions: SIMD128 in WebAssembly,
// SSE2 or NEON natively, the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aes_soft.h"
#include "block.h"

namespace tamberlin {

typedef std::uint64_t Vec128 __attribute__((vector_size(16)));

inline constexpr std::size_t SLICE_BLOCKS = 8;
inline constexpr std::size_t SLICE_LEN = SLICE_BLOCKS * BLOCK_LEN;

// The round keys sliced as the state is, every byte all ones or all zeros, with the S-box's
// constant 0x63 folded into rounds 1 to 14.
struct AesSoft128Key {
  Vec128 planes[AES256_ROUNDS + 1][8];
};

void aes256_soft128_init(AesSoft128Key& key_out, const std::uint8_t key[AES256_KEY_LEN]);

void aes256_soft128_encrypt_block(const AesSoft128Key& key, const std::uint8_t in[BLOCK_LEN],
                                  std::uint8_t out[BLOCK_LEN]);

// As aes256_soft_ctr: any length, the last four counter bytes a wrapping big-endian integer, in
// == out allowed.
void aes256_soft128_ctr(const AesSoft128Key& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                        std::uint8_t* out, std::size_t length);

// Block j of in (bytes 16j..16j+15) into the planes: bit j of byte 4r + c of q[i] is bit i of
// in[16j + 4c + r].
void aes_soft128_slice(const std::uint8_t in[SLICE_LEN], Vec128 q[8]);
// The inverse; q is left transposed back, its contents no longer sliced.
void aes_soft128_unslice(Vec128 q[8], std::uint8_t out[SLICE_LEN]);

}  // namespace tamberlin
