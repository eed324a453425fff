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
                     std::size_t partial_length, std::size_t length, std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> mask;
  counter_block(nonce, 1, mask.value);
  impl_.encrypt_block(state_, mask.value, mask.value);

  // The partial block zero-padded, then the lengths block: no associated data, so its 64-bit
  // bit count stays zero, then the ciphertext's bit count. One call, one reduction.
  ct::Wiped<std::uint8_t[2 * BLOCK_LEN]> last;
  std::memset(last.value, 0, sizeof last.value);
  const std::size_t at = partial_length > 0 ? BLOCK_LEN : 0;
  if (partial_length > 0) std::memcpy(last.value, partial, partial_length);
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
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

}  // namespace tamberlin
