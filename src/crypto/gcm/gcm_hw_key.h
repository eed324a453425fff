// The key setup every x86-64 GCM path shares.
#pragma once

#include <cstdint>

#include "../aes/aes.h"

namespace tamberlin {

// The round keys and the GHASH key as ghash_hw::hash_key stores it. Needs AES-NI and PCLMULQDQ.
void gcm_hw_key(AesHwKey& aes, std::uint8_t hash_key[16], const std::uint8_t key[32]);

}  // namespace tamberlin
