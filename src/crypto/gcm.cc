#include "gcm.h"

#include <cstdlib>
#include <cstring>

namespace tamberlin {
namespace {

// The counter block: nonce, then value as a 32-bit big-endian counter.
void counter_block(const std::uint8_t nonce[NONCE_LEN], std::uint8_t value, std::uint8_t out[BLOCK_LEN]) {
  std::memcpy(out, nonce, NONCE_LEN);
  out[12] = 0;
  out[13] = 0;
  out[14] = 0;
  out[15] = value;
}

// Steps the counter block's last 32 bits, big-endian, by the blocks that `length` bytes take.
void advance(std::uint8_t counter[BLOCK_LEN], std::size_t length) {
  const std::uint32_t blocks = static_cast<std::uint32_t>((length + BLOCK_LEN - 1) / BLOCK_LEN);
  std::uint32_t value = (std::uint32_t{counter[12]} << 24) | (std::uint32_t{counter[13]} << 16) |
                        (std::uint32_t{counter[14]} << 8) | counter[15];
  value += blocks;
  for (int i = 0; i < 4; ++i) counter[15 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Gcm::Gcm(const Key& key, const GcmImpl& impl) : impl_(impl) { impl_.init(state_, key.bytes); }

void Gcm::seal(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out, std::size_t length,
               std::uint8_t tag_out[TAG_LEN]) const {
  std::uint8_t counter[BLOCK_LEN];
  counter_block(nonce, 2, counter);
  if (impl_.seal == nullptr) {
    impl_.ctr(state_, counter, in, out, length);
    tag(nonce, out, length, tag_out);
    return;
  }
  ct::Wiped<std::uint8_t[BLOCK_LEN]> y;
  std::memset(y.value, 0, BLOCK_LEN);
  impl_.seal(state_, counter, in, out, y.value, length);
  finish_tag(nonce, y.value, nullptr, 0, length, tag_out);
}

void Gcm::tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* ciphertext, std::size_t length,
              std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> y;
  std::memset(y.value, 0, BLOCK_LEN);
  const std::size_t whole = length - length % BLOCK_LEN;
  impl_.ghash(state_, y.value, ciphertext, whole);
  finish_tag(nonce, y.value, ciphertext + whole, length - whole, length, tag_out);
}

void Gcm::copy_and_tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
                       std::size_t length, std::uint8_t tag_out[TAG_LEN]) const {
  if (impl_.copy_ghash == nullptr) {
    if (length > 0) std::memcpy(out, in, length);
    tag(nonce, out, length, tag_out);
    return;
  }
  ct::Wiped<std::uint8_t[BLOCK_LEN]> y;
  std::memset(y.value, 0, BLOCK_LEN);
  impl_.copy_ghash(state_, in, out, y.value, length);
  finish_tag(nonce, y.value, nullptr, 0, length, tag_out);
}

void Gcm::finish_tag(const std::uint8_t nonce[NONCE_LEN], std::uint8_t y[BLOCK_LEN], const std::uint8_t* partial,
                     std::size_t partial_length, std::uint64_t length, std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> mask;
  counter_block(nonce, 1, mask.value);
  impl_.encrypt_block(state_, mask.value, mask.value);

  // The partial block zero-padded, then the lengths block: no associated data, so its 64-bit
  // bit count stays zero, then the ciphertext's bit count. One call, one reduction.
  ct::Wiped<std::uint8_t[2 * BLOCK_LEN]> last;
  std::memset(last.value, 0, sizeof last.value);
  const std::size_t at = partial_length > 0 ? BLOCK_LEN : 0;
  if (partial_length > 0) std::memcpy(last.value, partial, partial_length);
  const std::uint64_t bits = length * 8;
  for (int i = 0; i < 8; ++i) last.value[at + 15 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  impl_.ghash(state_, y, last.value, at + BLOCK_LEN);

  for (std::size_t i = 0; i < TAG_LEN; ++i) tag_out[i] = y[i] ^ mask.value[i];
}

void Gcm::decrypt(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
                  std::size_t length) const {
  std::uint8_t counter[BLOCK_LEN];
  counter_block(nonce, 2, counter);
  impl_.ctr(state_, counter, in, out, length);
}

GcmStream::GcmStream(const Gcm& gcm, const std::uint8_t nonce[NONCE_LEN]) : gcm_(gcm) {
  std::memcpy(nonce_, nonce, NONCE_LEN);
  counter_block(nonce, 2, seal_counter_);
  counter_block(nonce, 2, decrypt_counter_);
  std::memset(y_, 0, BLOCK_LEN);
}

GcmStream::~GcmStream() {
  ct::wipe(nonce_, sizeof nonce_);
  ct::wipe(seal_counter_, sizeof seal_counter_);
  ct::wipe(decrypt_counter_, sizeof decrypt_counter_);
  ct::wipe(y_, sizeof y_);
}

void GcmStream::seal(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  const GcmImpl& impl = gcm_.impl_;
  if (impl.seal != nullptr) {
    // The fused pass pads a final partial block with zeros, as the tag wants of the last piece.
    impl.seal(gcm_.state_, seal_counter_, in, out, y_, length);
    advance(seal_counter_, length);
    hashed_ += length;
    return;
  }
  impl.ctr(gcm_.state_, seal_counter_, in, out, length);
  advance(seal_counter_, length);
  hash(out, length);
}

void GcmStream::hash(const std::uint8_t* ciphertext, std::size_t length) {
  const GcmImpl& impl = gcm_.impl_;
  const std::size_t whole = length - length % BLOCK_LEN;
  impl.ghash(gcm_.state_, y_, ciphertext, whole);
  if (whole < length) {
    ct::Wiped<std::uint8_t[BLOCK_LEN]> padded;
    std::memset(padded.value, 0, BLOCK_LEN);
    std::memcpy(padded.value, ciphertext + whole, length - whole);
    impl.ghash(gcm_.state_, y_, padded.value, BLOCK_LEN);
  }
  hashed_ += length;
}

void GcmStream::decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  gcm_.impl_.ctr(gcm_.state_, decrypt_counter_, in, out, length);
  advance(decrypt_counter_, length);
}

void GcmStream::finish(std::uint8_t tag_out[TAG_LEN]) {
  gcm_.finish_tag(nonce_, y_, nullptr, 0, hashed_, tag_out);
}

}  // namespace tamberlin
