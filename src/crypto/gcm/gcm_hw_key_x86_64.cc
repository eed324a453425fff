/*
 * Derives the GHASH key by encrypting an all-zero block under the freshly expanded AES key.
 */
#include "gcm_hw_key.h"

#include "../ct.h"
#include "../ghash/ghash.h"

namespace tamberlin {

void gcm_hw_key(AesHwKey& aes, std::uint8_t hash_key[16], const std::uint8_t key[32]) {
  aes_hw_expand_key(aes, key);
  std::uint8_t h[16] = {};
  aes_hw_encrypt_block(aes, h, h);
  ghash_hw::hash_key(h, hash_key);
  // The raw hash key must not linger on the stack.
  ct::wipe(h, sizeof h);
}

}  // namespace tamberlin
