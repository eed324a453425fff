// The portable implementations: bitsliced AES-256 and multiply-based GHASH. soft multiplies
// 64x64 -> 128 bits; soft32 and soft32wide only as wide as WebAssembly does, soft32 64-bit
// products, and soft32wide runs eight AES blocks to a pass and four GHASH blocks at once in
// 128-bit vectors; soft128 is soft32wide with the AES sliced over whole 128-bit vectors.
#include <new>

#include "aes_soft.h"
#include "aes_soft128.h"
#include "gcm_impl.h"
#include "ghash_soft.h"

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

void soft_init(GcmState& state, const std::uint8_t key[32]) {
  SoftState* s = gcm_emplace<SoftState>(state);
  aes256_soft_init(s->aes, key);
  std::uint8_t h[BLOCK_LEN] = {};
  aes256_soft_encrypt_block(s->aes, h, h);
  ghash_soft_init(s->ghash, h);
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
  ghash_soft_init(s->ghash, h);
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

bool soft_available() { return true; }

}  // namespace

const GcmImpl GCM_SOFT = {"soft", soft_available, soft_init, soft_encrypt_block, soft_ctr, soft_ghash, nullptr, nullptr};
const GcmImpl GCM_SOFT32 = {"soft32", soft_available, soft_init, soft_encrypt_block, soft_ctr, soft32_ghash,
                            nullptr, nullptr};
const GcmImpl GCM_SOFT32_WIDE = {"soft32wide", soft_available, soft_init, soft_encrypt_block, wide_ctr, wide_ghash,
                                 nullptr, nullptr};
const GcmImpl GCM_SOFT128 = {"soft128", soft_available, soft128_init, soft128_encrypt_block, soft128_ctr,
                             soft128_ghash, nullptr, nullptr};

}  // namespace tamberlin
