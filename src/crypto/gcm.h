// AES-256-GCM with a 96-bit nonce and no associated data, on the implementation chosen for
// this processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gcm_impl.h"
#include "implementations.h"
#include "key.h"

namespace tamberlin {

inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
// 2^39 - 256 bits.
inline constexpr std::uint64_t GCM_MAX_TEXT = (std::uint64_t{1} << 36) - 32;

// Key schedule and GHASH key for one message key; wiped on release.
class Gcm {
 public:
  Gcm(const Key& key, const GcmImpl& impl = gcm_selected());
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;

  // Encrypts `length` bytes from in to out (in == out allowed) and writes the tag.
  void seal(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out, std::size_t length,
            std::uint8_t tag[TAG_LEN]) const;
  // The tag that the ciphertext should carry.
  void tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* ciphertext, std::size_t length,
           std::uint8_t tag[TAG_LEN]) const;
  // Copies the ciphertext from in to out, reading each byte once, and gives the tag of the
  // bytes written to out. in and out must not overlap.
  void copy_and_tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
                    std::size_t length, std::uint8_t tag[TAG_LEN]) const;
  // Counter-mode decryption only; the caller has verified the tag.
  void decrypt(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
               std::size_t length) const;

 private:
  // From the hash y of the whole blocks: hashes the trailing partial block (zero-padded) and the
  // lengths, and masks the result.
  void finish_tag(const std::uint8_t nonce[NONCE_LEN], std::uint8_t y[BLOCK_LEN], const std::uint8_t* partial,
                  std::size_t partial_length, std::uint64_t length, std::uint8_t tag[TAG_LEN]) const;

  friend class GcmStream;

  const GcmImpl& impl_;
  GcmState state_;
};

// One message in pieces, in order: every piece but the last a whole number of blocks.
class GcmStream {
 public:
  GcmStream(const Gcm& gcm, const std::uint8_t nonce[NONCE_LEN]);
  ~GcmStream();  // wipes its state
  GcmStream(const GcmStream&) = delete;
  GcmStream& operator=(const GcmStream&) = delete;
  void seal(const std::uint8_t* in, std::uint8_t* out, std::size_t length);     // encrypt, hash
  void hash(const std::uint8_t* ciphertext, std::size_t length);                // hash only
  void decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length);  // counter only
  void finish(std::uint8_t tag[TAG_LEN]);  // tag over all that seal/hash took

 private:
  const Gcm& gcm_;
  std::uint8_t nonce_[NONCE_LEN];
  // The next counter block of sealing and, independently, of decryption.
  std::uint8_t seal_counter_[BLOCK_LEN];
  std::uint8_t decrypt_counter_[BLOCK_LEN];
  std::uint8_t y_[BLOCK_LEN];
  // Bytes that seal and hash took.
  std::uint64_t hashed_ = 0;
};

}  // namespace tamberlin
