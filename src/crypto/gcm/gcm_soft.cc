// The portable implementations: bitsliced AES-256 and multiply-based GHASH. soft multiplies
// 64x64 -> 128 bits; soft32 and soft32wide only as wide as WebAssembly does, soft32 64-bit
// products, and soft32wide runs eight AES blocks to a pass and four GHASH blocks at once in
// 128-bit vectors; soft128 is soft32wide with the AES sliced over whole 128-bit vectors.
#include <new>

#include "../aes/aes.h"
#include "gcm.h"
#include "../ghash/ghash.h"

namespace tamberlin {
namespace {

struct SoftState {
  AesSoftKey aes;
  GhashSoftKey ghash;
};
static_assert(sizeof(SoftState) <= sizeof(GcmState::bytes));
static_assert(alignof(SoftState) <= alignof(GcmState));

const SoftState& soft(const GcmState& state) {
  return *std::launder(reinterpret_cast<const SoftState*>(state.bytes));
}

// soft and soft32 take the scalar powers only; soft32wide the vector GHASH's operands too.
template <void (*GhashInit)(GhashSoftKey&, const std::uint8_t*)>
void soft_init(GcmState& state, const std::uint8_t key[32]) {
  SoftState* s = gcm_emplace<SoftState>(state);
  aes256_soft_init(s->aes, key);
  std::uint8_t h[BLOCK_LEN] = {};
  aes256_soft_encrypt_block(s->aes, h, h);
  GhashInit(s->ghash, h);
  ct::wipe(h, sizeof h);
}

void soft_encrypt_block(const GcmState& state, const std::uint8_t in[BLOCK_LEN], std::uint8_t out[BLOCK_LEN]) {
  aes256_soft_encrypt_block(soft(state).aes, in, out);
}

void soft_ctr(const GcmState& state, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
              std::uint8_t* out, std::size_t length) {
  aes256_soft_ctr(soft(state).aes, counter, in, out, length);
}

void soft_ghash(const GcmState& state, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data, std::size_t length) {
  ghash_soft(soft(state).ghash, y, data, length);
}

void soft32_ghash(const GcmState& state, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data, std::size_t length) {
  ghash_soft32(soft(state).ghash, y, data, length);
}

void wide_ghash(const GcmState& state, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data, std::size_t length) {
  ghash_soft32x4(soft(state).ghash, y, data, length);
}

void wide_ctr(const GcmState& state, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
              std::uint8_t* out, std::size_t length) {
  aes256_soft_ctr_wide(soft(state).aes, counter, in, out, length);
}

// soft128: the eight-block AES of aes_soft128 with the vector GHASH of soft32wide.
struct Soft128State {
  AesSoft128Key aes;
  GhashSoftKey ghash;
};
static_assert(sizeof(Soft128State) <= sizeof(GcmState::bytes));
static_assert(alignof(Soft128State) <= alignof(GcmState));

const Soft128State& soft128(const GcmState& state) {
  return *std::launder(reinterpret_cast<const Soft128State*>(state.bytes));
}

void soft128_init(GcmState& state, const std::uint8_t key[32]) {
  Soft128State* s = gcm_emplace<Soft128State>(state);
  aes256_soft128_init(s->aes, key);
  std::uint8_t h[BLOCK_LEN] = {};
  aes256_soft128_encrypt_block(s->aes, h, h);
  ghash_soft32x4_init(s->ghash, h);
  ct::wipe(h, sizeof h);
}

void soft128_encrypt_block(const GcmState& state, const std::uint8_t in[BLOCK_LEN], std::uint8_t out[BLOCK_LEN]) {
  aes256_soft128_encrypt_block(soft128(state).aes, in, out);
}

void soft128_ctr(const GcmState& state, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                 std::uint8_t* out, std::size_t length) {
  aes256_soft128_ctr(soft128(state).aes, counter, in, out, length);
}

void soft128_ghash(const GcmState& state, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data, std::size_t length) {
  ghash_soft32x4(soft128(state).ghash, y, data, length);
}

// The fused passes work a chunk at a time: small enough that the bytes just written are still in
// the first-level cache when they are hashed, a whole number of AES passes so that every chunk
// but the last keeps the eight-block stride.
constexpr std::size_t FUSED_CHUNK = 16 * SLICE_LEN;

// Counter mode and the hash one chunk at a time rather than two passes over the whole message,
// which at a megabyte with its copies does not stay in the second-level cache.
void soft128_seal(const GcmState& state, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                  std::uint8_t* out, std::uint8_t y[BLOCK_LEN], std::size_t length) {
  const Soft128State& s = soft128(state);
  std::uint8_t next[BLOCK_LEN];
  for (std::size_t i = 0; i < BLOCK_LEN; ++i) next[i] = counter[i];
  // The counter's last four bytes, a big-endian integer stepped modulo 2^32 (inc32).
  std::uint32_t value = std::uint32_t{next[12]} << 24 | std::uint32_t{next[13]} << 16 |
                        std::uint32_t{next[14]} << 8 | std::uint32_t{next[15]};
  while (length > FUSED_CHUNK) {
    aes256_soft128_ctr(s.aes, next, in, out, FUSED_CHUNK);
    ghash_soft32x4(s.ghash, y, out, FUSED_CHUNK);
    value += FUSED_CHUNK / BLOCK_LEN;
    for (std::size_t i = 0; i < 4; ++i) next[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    in += FUSED_CHUNK;
    out += FUSED_CHUNK;
    length -= FUSED_CHUNK;
  }
  aes256_soft128_ctr(s.aes, next, in, out, length);
  ghash_soft32x4(s.ghash, y, out, length);
}

// The copy made a chunk ahead of the hash, which reads it back from the first-level cache: what
// was stored is what is hashed, whatever the input holds by then.
void soft128_copy_ghash(const GcmState& state, const std::uint8_t* in, std::uint8_t* out, std::uint8_t y[BLOCK_LEN],
                        std::size_t length) {
  const Soft128State& s = soft128(state);
  while (length > FUSED_CHUNK) {
    __builtin_memcpy(out, in, FUSED_CHUNK);
    ghash_soft32x4(s.ghash, y, out, FUSED_CHUNK);
    in += FUSED_CHUNK;
    out += FUSED_CHUNK;
    length -= FUSED_CHUNK;
  }
  __builtin_memcpy(out, in, length);
  ghash_soft32x4(s.ghash, y, out, length);
}

bool soft_available() { return true; }

}  // namespace

const GcmImpl GCM_SOFT = {"soft", soft_available, soft_init<ghash_soft_init>, soft_encrypt_block, soft_ctr, soft_ghash,
                          nullptr, nullptr, 0};
extern const GcmImpl GCM_SOFT32 = {"soft32", soft_available, soft_init<ghash_soft_init>, soft_encrypt_block, soft_ctr,
                                   soft32_ghash, nullptr, nullptr, 0};
extern const GcmImpl GCM_SOFT32_WIDE = {"soft32wide", soft_available, soft_init<ghash_soft32x4_init>,
                                        soft_encrypt_block, wide_ctr, wide_ghash, nullptr, nullptr, 0};
extern const GcmImpl GCM_SOFT128 = {"soft128", soft_available, soft128_init, soft128_encrypt_block, soft128_ctr,
                                    soft128_ghash, soft128_seal, soft128_copy_ghash, BLOCK_LEN};

}  // namespace tamberlin
