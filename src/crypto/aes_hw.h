// AES-256 key schedule and single blocks on AES-NI, shared by both hardware GCM implementations.
#pragma once

#include <cstdint>

namespace tamberlin {

struct AesHwKey {
  // Round keys 0 to 14 in FIPS 197 byte order, as AESENC takes them.
  alignas(16) std::uint8_t round[15][16];
};

// Needs AES-NI; the caller has checked cpu_features().
void aes_hw_expand_key(AesHwKey& out, const std::uint8_t key[32]);
void aes_hw_encrypt_block(const AesHwKey& key, const std::uint8_t in[16], std::uint8_t out[16]);
// What every x86-64 GCM path sets up from the key: the round keys and the GHASH key as
// ghash_hw::hash_key stores it. Needs AES-NI and PCLMULQDQ.
void aes_hw_gcm_key(AesHwKey& aes, std::uint8_t hash_key[16], const std::uint8_t key[32]);

}  // namespace tamberlin
