#include "gcm.h"

#include <cstring>

namespace tamberlin {
namespace {

#ifdef TAMBERLIN_CT_PLANT
// A build for the constant-time check's own test only: opening branches on a bit of the
// expected tag, which the check has to flag, or it does not reach opening.
volatile int planted_arm;
#endif

// The counter block: nonce, then value as a 32-bit big-endian counter.
void counter_block(const std::uint8_t nonce[NONCE_LEN], std::uint32_t value, std::uint8_t out[BLOCK_LEN]) {
  std::memcpy(out, nonce, NONCE_LEN);
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The blocks a piece of `length` bytes takes, a partial last one included.
std::uint32_t blocks_of(std::size_t length) { return static_cast<std::uint32_t>((length + BLOCK_LEN - 1) / BLOCK_LEN); }

// GHASH's last block: no associated data, so its 64-bit bit count stays zero, then the text's.
void lengths_block(std::uint64_t text_bytes, std::uint8_t out[BLOCK_LEN]) {
  std::memset(out, 0, BLOCK_LEN);
  const std::uint64_t bits = text_bytes * 8;
  for (int i = 0; i < 8; ++i) out[15 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// With a partial last block, the whole blocks of the last stretch of eight before it join it at
// the end: counter mode takes them in one call and the hash with the lengths block in another.
// The portable AES works four or eight blocks to a pass, where the partial block alone would
// cost a pass more, and a short message makes two calls instead of four.
constexpr std::size_t JOINED_SPAN = 8 * BLOCK_LEN;

// Where the end of a message of `length` bytes starts: after its whole blocks, or with a partial
// last block, at the start of the joined stretch.
std::size_t end_start(std::size_t length) {
  const std::size_t whole = length - length % BLOCK_LEN;
  return length > whole ? whole - whole % JOINED_SPAN : whole;
}

// The end of a message: the bytes that counter mode and the hash take zero-padded (whole blocks
// joined to a partial one, or the partial block alone), then the lengths block, so that one hash
// call with one reduction finishes it. Wiped when it held text; the lengths alone are public.
struct Tail {
  alignas(16) std::uint8_t bytes[JOINED_SPAN + 2 * BLOCK_LEN];
  std::size_t used = 0;
  bool text = false;
  Tail() = default;
  Tail(const Tail&) = delete;
  Tail& operator=(const Tail&) = delete;
  ~Tail() {
    if (text) ct::wipe(bytes, sizeof bytes);
  }

  // n bytes from in (n < JOINED_SPAN + BLOCK_LEN), zero-padded to whole blocks.
  void take(const std::uint8_t* in, std::size_t n) {
    if (n == 0) return;
    used = (n + BLOCK_LEN - 1) & ~(BLOCK_LEN - 1);
    std::memcpy(bytes, in, n);
    std::memset(bytes + n, 0, used - n);
    text = true;
  }
  // The lengths block after them, where there is one.
  void close(const std::uint8_t* lengths) {
    if (lengths == nullptr) return;
    std::memcpy(bytes + used, lengths, BLOCK_LEN);
    used += BLOCK_LEN;
  }
};

// The whole batches of `whole` bytes that a path's fused kernel takes, where it has one.
std::size_t fused_length(bool has_kernel, std::size_t whole, std::size_t batch) {
  return has_kernel ? whole - whole % batch : 0;
}

}  // namespace

// The parts are inlined into the operations that use them: a short message's time is mostly
// calls and set-up, and a call less is a few percent of it.
#define TAMBERLIN_GCM_INLINE __attribute__((always_inline)) inline

Gcm::Gcm(const Key& key, const GcmImpl& impl) : impl_(impl) { impl_.init(state_, key.bytes); }

TAMBERLIN_GCM_INLINE
void Gcm::seal_part(const std::uint8_t nonce[NONCE_LEN], std::uint32_t first, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t length, std::uint8_t y[BLOCK_LEN],
                    const std::uint8_t* lengths) const {
  const std::size_t at = end_start(length);
  std::uint8_t counter[BLOCK_LEN];
  const std::size_t fused = fused_length(impl_.seal != nullptr, at, impl_.batch);
  if (fused > 0) {
    counter_block(nonce, first, counter);
    impl_.seal(state_, counter, in, out, y, fused);
  }
  if (at > fused) {
    counter_block(nonce, first + static_cast<std::uint32_t>(fused / BLOCK_LEN), counter);
    impl_.ctr(state_, counter, in + fused, out + fused, at - fused);
    impl_.ghash(state_, y, out + fused, at - fused);
  }
  // The end encrypted zero-padded, the padding zeroed again: the blocks GHASH takes.
  Tail tail;
  const std::size_t rest = length - at;
  tail.take(in + at, rest);
  if (rest > 0) {
    counter_block(nonce, first + static_cast<std::uint32_t>(at / BLOCK_LEN), counter);
    impl_.ctr(state_, counter, tail.bytes, tail.bytes, tail.used);
    std::memset(tail.bytes + rest, 0, tail.used - rest);
    std::memcpy(out + at, tail.bytes, rest);
  }
  tail.close(lengths);
  if (tail.used > 0) impl_.ghash(state_, y, tail.bytes, tail.used);
}

TAMBERLIN_GCM_INLINE
void Gcm::copy_part(const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t y[BLOCK_LEN],
                    const std::uint8_t* lengths) const {
  const std::size_t at = end_start(length);
  const std::size_t fused = fused_length(impl_.copy_ghash != nullptr, at, impl_.batch);
  if (fused > 0) impl_.copy_ghash(state_, in, out, y, fused);
  if (at > fused) {
    // Hashed from the copy, which holds what was stored whatever the input holds by then.
    std::memcpy(out + fused, in + fused, at - fused);
    impl_.ghash(state_, y, out + fused, at - fused);
  }
  Tail tail;
  const std::size_t rest = length - at;
  tail.take(in + at, rest);
  if (rest > 0) std::memcpy(out + at, tail.bytes, rest);
  tail.close(lengths);
  if (tail.used > 0) impl_.ghash(state_, y, tail.bytes, tail.used);
}

TAMBERLIN_GCM_INLINE
void Gcm::hash_part(const std::uint8_t* data, std::size_t length, std::uint8_t y[BLOCK_LEN],
                    const std::uint8_t* lengths) const {
  const std::size_t at = end_start(length);
  if (at > 0) impl_.ghash(state_, y, data, at);
  Tail tail;
  tail.take(data + at, length - at);
  tail.close(lengths);
  if (tail.used > 0) impl_.ghash(state_, y, tail.bytes, tail.used);
}

TAMBERLIN_GCM_INLINE
void Gcm::ctr_part(const std::uint8_t nonce[NONCE_LEN], std::uint32_t first, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t length) const {
  const std::size_t at = end_start(length);
  std::uint8_t counter[BLOCK_LEN];
  if (at > 0) {
    counter_block(nonce, first, counter);
    impl_.ctr(state_, counter, in, out, at);
  }
  const std::size_t rest = length - at;
  if (rest == 0) return;
  Tail tail;
  tail.take(in + at, rest);
  counter_block(nonce, first + static_cast<std::uint32_t>(at / BLOCK_LEN), counter);
  impl_.ctr(state_, counter, tail.bytes, tail.bytes, tail.used);
  std::memcpy(out + at, tail.bytes, rest);
}

TAMBERLIN_GCM_INLINE
void Gcm::mask(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t y[BLOCK_LEN],
               std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> mask;
  counter_block(nonce, 1, mask.value);
  impl_.encrypt_block(state_, mask.value, mask.value);
  for (std::size_t i = 0; i < TAG_LEN; ++i) tag_out[i] = y[i] ^ mask.value[i];
}

void Gcm::seal(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out, std::size_t length,
               std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> y;
  std::memset(y.value, 0, BLOCK_LEN);
  std::uint8_t lengths[BLOCK_LEN];
  lengths_block(length, lengths);
  seal_part(nonce, 2, in, out, length, y.value, lengths);
  mask(nonce, y.value, tag_out);
}

void Gcm::tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* ciphertext, std::size_t length,
              std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> y;
  std::memset(y.value, 0, BLOCK_LEN);
  std::uint8_t lengths[BLOCK_LEN];
  lengths_block(length, lengths);
  hash_part(ciphertext, length, y.value, lengths);
  mask(nonce, y.value, tag_out);
}

void Gcm::copy_and_tag(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
                       std::size_t length, std::uint8_t tag_out[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[BLOCK_LEN]> y;
  std::memset(y.value, 0, BLOCK_LEN);
  std::uint8_t lengths[BLOCK_LEN];
  lengths_block(length, lengths);
  copy_part(in, out, length, y.value, lengths);
  mask(nonce, y.value, tag_out);
}

void Gcm::decrypt(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out,
                  std::size_t length) const {
  ctr_part(nonce, 2, in, out, length);
}

bool Gcm::open(const std::uint8_t nonce[NONCE_LEN], const std::uint8_t* in, std::uint8_t* out, std::size_t length,
               const std::uint8_t received[TAG_LEN]) const {
  ct::Wiped<std::uint8_t[TAG_LEN]> expected;
  copy_and_tag(nonce, in, out, length, expected.value);
#ifdef TAMBERLIN_CT_PLANT
  if (expected.value[0] & 1) {
    __asm__ __volatile__("" ::: "memory");
    planted_arm = 1;
  } else {
    planted_arm = 2;
  }
#endif
  // The verdict is the one bit of the comparison the caller learns, and the only one control
  // flow may follow: the comparison has no early exit.
  std::uint8_t authentic = static_cast<std::uint8_t>(ct::bytes_equal(expected.value, received, TAG_LEN));
  ct::declassify(&authentic, sizeof authentic);
  if (authentic == 0) {
    // The copy is ciphertext, but the caller's storage may be handed out again by its owner.
    if (length > 0) ct::wipe(out, length);
    return false;
  }
  decrypt(nonce, out, out, length);
  return true;
}

GcmStream::GcmStream(const Gcm& gcm, const std::uint8_t nonce[NONCE_LEN]) : gcm_(gcm) {
  std::memcpy(nonce_, nonce, NONCE_LEN);
}

GcmStream::~GcmStream() {
  ct::wipe(y_, sizeof y_);
  ct::wipe(nonce_, sizeof nonce_);
}

void GcmStream::seal(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  gcm_.seal_part(nonce_, hash_counter_, in, out, length, y_, nullptr);
  hash_counter_ += blocks_of(length);
  hashed_ += length;
}

void GcmStream::hash(const std::uint8_t* ciphertext, std::size_t length) {
  gcm_.hash_part(ciphertext, length, y_, nullptr);
  hash_counter_ += blocks_of(length);
  hashed_ += length;
}

void GcmStream::decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  gcm_.ctr_part(nonce_, decrypt_counter_, in, out, length);
  decrypt_counter_ += blocks_of(length);
}

void GcmStream::finish(std::uint8_t tag[TAG_LEN]) {
  std::uint8_t lengths[BLOCK_LEN];
  lengths_block(hashed_, lengths);
  gcm_.impl_.ghash(gcm_.state_, y_, lengths, BLOCK_LEN);
  gcm_.mask(nonce_, y_, tag);
}

}  // namespace tamberlin
