// AES-256 (FIPS 197), bitsliced, constant time: no table, branch or memory index depends on the
// key or the data. Four blocks go through every bitsliced pass; the S-box is a boolean circuit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block.h"

namespace tamberlin {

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

}  // namespace tamberlin
