#include "crypto/gcm.h"

#include <cstring>

#include "crypto/cpu_features.h"

namespace tamberlin {
namespace {

struct Available {
  const GcmImpl* impls[3];
  std::size_t count;
};

Available probe() {
  Available a{{&GCM_SOFT}, 1};
#if defined(__x86_64__)
  const CpuFeatures& f = cpu_features();
  if (f.aesni) a.impls[a.count++] = &GCM_AESNI;
  if (f.vaes) a.impls[a.count++] = &GCM_VAES;
#elif defined(__aarch64__)
  if (gcm_armv8_available()) a.impls[a.count++] = &GCM_ARMV8;
#endif
  return a;
}

// The counter block: nonce, then value as a 32-bit big-endian counter.
void counter_block(const std::uint8_t nonce[NONCE_LEN], std::uint8_t value, std::uint8_t out[GCM_BLOCK]) {
  std::memcpy(out, nonce, NONCE_LEN);
  out[12] = 0;
  out[13] = 0;
  out[14] = 0;
  out[15] = value;
}

}  // namespace

std::span<const GcmImpl* const> gcm_available() {
  // A function-local static: the first callers race safely and all see one list.
  static const Available available = probe();
  return {available.impls, available.count};
}

const GcmImpl& gcm_selected() {
  static const GcmImpl& best = *gcm_available().back();
  return best;
}

Gcm::Gcm(const Key& key, const GcmImpl& impl) : impl_(impl) { impl_.init(state_, key.bytes); }

void Gcm::seal(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out, std::size_t length,
               std::uint8_t tag_out[TAG_LEN]) const {
  std::uint8_t counter[GCM_BLOCK];
  counter_block(nonce, 2, counter);
  if (impl_.seal == nullptr) {
    impl_.ctr(state_, counter, in, out, length);
    tag(nonce, out, length, tag_out);
    return;
  }
  ct::Wiped<std::uint8_t[GCM_BLOCK]> y;
  std::memset(y.value, 0, GCM_BLOCK);
  impl_.seal(state_, counter, in, out, y.value, length);
  finish_tag(nonce, y.value, nullptr, 0, length, tag_out);
}

void Gcm::tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* ciphertext, std::size_t length,
              std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[GCM_BLOCK]> y;
  std::memset(y.value, 0, GCM_BLOCK);
  const std::size_t whole = length - length % GCM_BLOCK;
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
  ct::Wiped<std::uint8_t[GCM_BLOCK]> y;
  std::memset(y.value, 0, GCM_BLOCK);
  impl_.copy_ghash(state_, in, out, y.value, length);
  finish_tag(nonce, y.value, nullptr, 0, length, tag_out);
}

void Gcm::finish_tag(const std::uint8_t nonce[NONCE_LEN], std::uint8_t y[GCM_BLOCK], const std::uint8_t* partial,
                     std::size_t partial_length, std::size_t length, std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[GCM_BLOCK]> mask;
  counter_block(nonce, 1, mask.value);
  impl_.encrypt_block(state_, mask.value, mask.value);

  // The partial block zero-padded, then the lengths block: no associated data, so its 64-bit
  // bit count stays zero, then the ciphertext's bit count. One call, one reduction.
  ct::Wiped<std::uint8_t[2 * GCM_BLOCK]> last;
  std::memset(last.value, 0, sizeof last.value);
  const std::size_t at = partial_length > 0 ? GCM_BLOCK : 0;
  if (partial_length > 0) std::memcpy(last.value, partial, partial_length);
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) last.value[at + 15 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  impl_.ghash(state_, y, last.value, at + GCM_BLOCK);

  for (std::size_t i = 0; i < TAG_LEN; ++i) tag_out[i] = y[i] ^ mask.value[i];
}

void Gcm::decrypt(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
                  std::size_t length) const {
  std::uint8_t counter[GCM_BLOCK];
  counter_block(nonce, 2, counter);
  impl_.ctr(state_, counter, in, out, length);
}

}  // namespace tamberlin
