// AES-256-GCM with a 96-bit nonce and no associated data, on the implementation chosen for
// this processor, and what each implementation offers the mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "../block.h"
#include "../ct.h"
#include "../key.h"

namespace tamberlin {

inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
// 2^39 - 256 bits.
inline constexpr std::uint64_t GCM_MAX_TEXT = (std::uint64_t{1} << 36) - 32;

// What one AES-256/GHASH implementation offers the GCM mode. Every implementation gives the same
// bytes; they differ only in speed and in the processor features they need.

// Key schedule, H and any precomputed GHASH values; layout private to each implementation.
struct alignas(64) GcmState {
  std::uint8_t bytes[4096];
  // How much of bytes an init has written: only that is wiped, which for a short message is
  // most of the cost of a context.
  std::size_t used = 0;
  ~GcmState() { ct::wipe(bytes, used); }
};

// Starts the lifetime of an implementation's state in s.
template <class T>
T* gcm_emplace(GcmState& s) {
  static_assert(sizeof(T) <= sizeof(GcmState::bytes) && alignof(T) <= alignof(GcmState));
  if (s.used < sizeof(T)) s.used = sizeof(T);
  return new (s.bytes) T;
}

// An implementation provides its key setup and its kernels, which take whole blocks only; the
// mode above them (gcm.cc) is written once: partial blocks, the lengths block, copy-and-tag and
// the tag comparison.
struct GcmImpl {
  const char* name;
  // Whether this processor and OS can run it; defined beside the implementation.
  bool (*available)();
  // Expands the AES-256 key and derives H = AES(key, 0^128) and whatever GHASH needs from it.
  void (*init)(GcmState& state, const std::uint8_t key[32]);
  void (*encrypt_block)(const GcmState& state, const std::uint8_t in[BLOCK_LEN], std::uint8_t out[BLOCK_LEN]);
  // out = in XOR keystream of counter blocks starting at `counter`, the last 32 bits stepped as a
  // big-endian integer (inc32). length is a multiple of 16; in == out is allowed.
  void (*ctr)(const GcmState& state, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
              std::uint8_t* out, std::size_t length);
  // y = (y XOR block) * H for each 16-byte block; length is a multiple of 16.
  void (*ghash)(const GcmState& state, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data, std::size_t length);
  // Optional, null where absent. ctr, then ghash over the output, in one pass: the ciphertext
  // is hashed while the next counter blocks are encrypted. length is a nonzero multiple of
  // batch; in == out is allowed.
  void (*seal)(const GcmState& state, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
               std::uint8_t* out, std::uint8_t y[BLOCK_LEN], std::size_t length);
  // Optional, null where absent. Copies in to out and hashes exactly the bytes it wrote: each
  // input byte is loaded once, and the value stored is the value hashed. length is a nonzero
  // multiple of batch; in and out must not overlap.
  void (*copy_ghash)(const GcmState& state, const std::uint8_t* in, std::uint8_t* out, std::uint8_t y[BLOCK_LEN],
                     std::size_t length);
  // The bytes the fused kernels take at a time, a multiple of 16 (0 without them); whole blocks
  // short of a batch go through ctr and ghash.
  std::size_t batch;
};

// Portable, bitsliced and constant time; runs on any processor. The reference the others are
// tested against; they are declared where they are listed, in implementations.cc.
extern const GcmImpl GCM_SOFT;

// The one every operation uses: the fastest this processor runs, chosen once per process
// (implementations.cc).
const GcmImpl& gcm_selected();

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
  // copy_and_tag, the received tag compared in constant time, then decrypt in place: true with
  // the plaintext in out, or false with out wiped. in and out must not overlap.
  bool open(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out, std::size_t length,
            const std::uint8_t received[TAG_LEN]) const;

 private:
  friend class GcmStream;

  // Encrypts from counter value `first` and hashes the output into y; the last block may be
  // partial, and is hashed zero-padded. With lengths, that block is hashed after the text.
  void seal_part(const std::uint8_t nonce[NONCE_LEN], std::uint32_t first, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t length, std::uint8_t y[BLOCK_LEN], const std::uint8_t* lengths) const;
  // The same for copying in to out and hashing what was stored.
  void copy_part(const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t y[BLOCK_LEN],
                 const std::uint8_t* lengths) const;
  // The same for hashing alone.
  void hash_part(const std::uint8_t* data, std::size_t length, std::uint8_t y[BLOCK_LEN],
                 const std::uint8_t* lengths) const;
  // Counter mode alone from counter value `first`; the last block may be partial.
  void ctr_part(const std::uint8_t nonce[NONCE_LEN], std::uint32_t first, const std::uint8_t* in, std::uint8_t* out,
                std::size_t length) const;
  // tag = y XOR AES(key, nonce || 1).
  void mask(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t y[BLOCK_LEN], std::uint8_t tag[TAG_LEN]) const;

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
  // Encrypts a piece from in to out (in == out allowed) and hashes the ciphertext.
  void seal(const std::uint8_t* in, std::uint8_t* out, std::size_t length);
  // Hashes a piece of ciphertext only.
  void hash(const std::uint8_t* ciphertext, std::size_t length);
  // Counter mode only, on a counter of its own from the nonce, independent of seal and hash.
  void decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length);
  // The tag over all that seal and hash took.
  void finish(std::uint8_t tag[TAG_LEN]);

 private:
  const Gcm& gcm_;
  std::uint8_t nonce_[NONCE_LEN];
  std::uint8_t y_[BLOCK_LEN] = {};
  // The counter values the next hashed and the next decrypted piece start at.
  std::uint32_t hash_counter_ = 2;
  std::uint32_t decrypt_counter_ = 2;
  std::uint64_t hashed_ = 0;
};

}  // namespace tamberlin
