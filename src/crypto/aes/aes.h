// AES-256 (FIPS 197) as the GCM paths take it: the portable bitsliced forms, and the key
// schedule and single blocks of the AES-NI ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../block.h"

namespace tamberlin {

// AES-256 (FIPS 197), bitsliced, constant time: no table, branch or memory index depends on the
// key or the data. Four blocks go through every bitsliced pass; the S-box is a boolean circuit.

inline constexpr std::size_t AES256_KEY_LEN = 32;
inline constexpr std::size_t AES256_ROUNDS = 14;
inline constexpr std::size_t AES256_SCHEDULE_LEN = BLOCK_LEN * (AES256_ROUNDS + 1);

// The 15 round keys, each spread over eight bit planes the way the cipher state is, repeated for
// all four blocks of a pass.
struct AesSoftKey {
  std::uint64_t planes[AES256_ROUNDS + 1][8];
};

// The byte-wise key schedule: round key r is bytes 16r..16r+15.
void aes256_expand_key(const std::uint8_t key[AES256_KEY_LEN], std::uint8_t schedule[AES256_SCHEDULE_LEN]);

void aes256_soft_init(AesSoftKey& key_out, const std::uint8_t key[AES256_KEY_LEN]);

void aes256_soft_encrypt_block(const AesSoftKey& key, const std::uint8_t in[BLOCK_LEN],
                               std::uint8_t out[BLOCK_LEN]);

// out = in XOR the keystream of counter blocks from `counter`, its last four bytes stepped as a
// big-endian 32-bit integer that wraps. Any length, a partial final block takes the head of its
// keystream block; in == out is allowed.
void aes256_soft_ctr(const AesSoftKey& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                     std::uint8_t* out, std::size_t length);

// The same, eight blocks to a pass in two 64-bit lanes of a vector: the same bytes, faster where
// the target has 128-bit vector registers (WebAssembly SIMD128).
void aes256_soft_ctr_wide(const AesSoftKey& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                          std::uint8_t* out, std::size_t length);

// AES-256 bitsliced over eight blocks in eight 128-bit vectors, constant time: vector i holds bit
// i of all 128 bytes, byte 4r + c of a vector is row r, column c of each block's state and bit j
// of that byte belongs to block j. ShiftRows and the row rotations of MixColumns are then
// shuffles with fixed indices. Written with the compilers' vector extensions: SIMD128 in WebAssembly,
// SSE2 or NEON natively, the same bytes everywhere.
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

// AES-256 key schedule and single blocks on AES-NI, shared by the x86-64 GCM paths.
struct AesHwKey {
  // Round keys 0 to 14 in FIPS 197 byte order, as AESENC takes them.
  alignas(16) std::uint8_t round[15][16];
};

// Needs AES-NI; the caller has checked cpu_features().
void aes_hw_expand_key(AesHwKey& out, const std::uint8_t key[32]);
void aes_hw_encrypt_block(const AesHwKey& key, const std::uint8_t in[16], std::uint8_t out[16]);

}  // namespace tamberlin
