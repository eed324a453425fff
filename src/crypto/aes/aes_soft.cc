#include "aes.h"

#include "aes_sbox.h"
#include "../bytes.h"
#include "../ct.h"

namespace tamberlin {
namespace {

using aes_circuit::sub_bytes;
using aes_circuit::transpose;

// State layout: plane q[i] holds bit i of every byte of four blocks. Byte 4c + r (row r, column
// c) of block b sits at bit 16r + 4c + b, so a row is one 16-bit lane, ShiftRows rotates each
// lane by whole columns and MixColumns reaches the other rows by rotating the whole word.
using Planes = std::uint64_t[8];
// Two passes side by side, one in each 64-bit lane: eight blocks through the same circuit. The
// compiler maps it to 128-bit vector registers where the target has them (SSE2, WebAssembly
// SIMD128) and to pairs of words elsewhere.
typedef std::uint64_t Wide __attribute__((vector_size(16)));

constexpr std::size_t PASS_BLOCKS = 4;
constexpr std::size_t PASS_LEN = PASS_BLOCKS * BLOCK_LEN;

template <class W>
inline W rotr(W x, unsigned n) {
  return (x >> n) | (x << (64 - n));
}

// Word j, byte m of the pre-transpose image carries the byte that must end up at bit 8m + j of
// every plane: block j & 3, row m >> 1, column 2 (m & 1) + (j >> 2).
inline std::size_t image_offset(unsigned j, unsigned m) {
  unsigned b = j & 3, r = m >> 1, c = 2 * (m & 1) + (j >> 2);
  return BLOCK_LEN * b + 4 * c + r;
}

void pack(const std::uint8_t in[PASS_LEN], Planes q) {
  for (unsigned j = 0; j < 8; ++j) {
    std::uint64_t w = 0;
    for (unsigned m = 0; m < 8; ++m) w |= std::uint64_t{in[image_offset(j, m)]} << (8 * m);
    q[j] = w;
  }
  transpose(q);
}

void unpack(Planes q, std::uint8_t out[PASS_LEN]) {
  transpose(q);
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned m = 0; m < 8; ++m) out[image_offset(j, m)] = static_cast<std::uint8_t>(q[j] >> (8 * m));
  }
}

// Row r moves left by r columns: lane r rotates right by 4r bits.
template <class W>
void shift_rows(W q[8]) {
  for (unsigned i = 0; i < 8; ++i) {
    const W x = q[i];
    q[i] = (x & 0x000000000000FFFF) | ((x >> 4) & 0x000000000FFF0000) | ((x << 12) & 0x00000000F0000000) |
           ((x >> 8) & 0x000000FF00000000) | ((x << 8) & 0x0000FF0000000000) |
           ((x >> 12) & 0x000F000000000000) | ((x << 4) & 0xFFF0000000000000);
  }
}

// 2a + 3b + c + d with b, c, d the next rows down the column = 2(a + b) + b + (c + d), and
// c + d is a + b two rows on.
template <class W>
void mix_columns(W q[8]) {
  W t[8], b[8];
  for (unsigned i = 0; i < 8; ++i) {
    b[i] = rotr(q[i], 16);
    t[i] = q[i] ^ b[i];
  }
  const W doubled[8] = {t[7], t[0] ^ t[7], t[1], t[2] ^ t[7], t[3] ^ t[7], t[4], t[5], t[6]};
  for (unsigned i = 0; i < 8; ++i) q[i] = doubled[i] ^ b[i] ^ rotr(t[i], 32);
}

inline void add_round_key(std::uint64_t q[8], const std::uint64_t rk[8]) {
  for (unsigned i = 0; i < 8; ++i) q[i] ^= rk[i];
}

// The same round key in both lanes.
inline void add_round_key(Wide q[8], const std::uint64_t rk[8]) {
  for (unsigned i = 0; i < 8; ++i) q[i] ^= Wide{rk[i], rk[i]};
}

template <class W>
void encrypt_planes(const AesSoftKey& key, W q[8]) {
  add_round_key(q, key.planes[0]);
  for (std::size_t r = 1; r < AES256_ROUNDS; ++r) {
    sub_bytes(q);
    shift_rows(q);
    mix_columns(q);
    add_round_key(q, key.planes[r]);
  }
  sub_bytes(q);
  shift_rows(q);
  add_round_key(q, key.planes[AES256_ROUNDS]);
}

// Four bytes through the S-box circuit, one per bit position of the planes.
std::uint32_t sub_word(std::uint32_t w) {
  Planes q = {};
  for (unsigned i = 0; i < 8; ++i) {
    for (unsigned t = 0; t < 4; ++t) q[i] |= std::uint64_t{(w >> (8 * t + i)) & 1} << t;
  }
  sub_bytes(q);
  std::uint32_t out = 0;
  for (unsigned i = 0; i < 8; ++i) {
    for (unsigned t = 0; t < 4; ++t) out |= static_cast<std::uint32_t>((q[i] >> t) & 1) << (8 * t + i);
  }
  ct::wipe(q, sizeof q);
  return out;
}

// Counter blocks base + step, base + step + 1, ... into out, the low 32 bits stepped big-endian.
void counter_blocks(const std::uint8_t counter[BLOCK_LEN], std::uint32_t base, std::uint32_t& step,
                    std::uint8_t* out, std::size_t count) {
  for (std::size_t b = 0; b < count; ++b, ++step) {
    std::uint8_t* block = out + BLOCK_LEN * b;
    for (std::size_t i = 0; i < 12; ++i) block[i] = counter[i];
    const std::uint32_t value = base + step;
    for (std::size_t i = 0; i < 4; ++i) block[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

std::uint32_t counter_base(const std::uint8_t counter[BLOCK_LEN]) {
  return std::uint32_t{counter[12]} << 24 | std::uint32_t{counter[13]} << 16 | std::uint32_t{counter[14]} << 8 |
         std::uint32_t{counter[15]};
}

inline void xor_bytes(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* pad, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ pad[i]);
}

}  // namespace

void aes256_expand_key(const std::uint8_t key[AES256_KEY_LEN], std::uint8_t schedule[AES256_SCHEDULE_LEN]) {
  // Words hold their first byte in the low bits, so RotWord is a right rotation by 8.
  constexpr std::size_t NK = AES256_KEY_LEN / 4, WORDS = AES256_SCHEDULE_LEN / 4;
  std::uint32_t w[WORDS];
  for (std::size_t i = 0; i < NK; ++i) w[i] = bytes::load_le32(key + 4 * i);
  std::uint32_t rcon = 1;
  for (std::size_t i = NK; i < WORDS; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % NK == 0) {
      t = sub_word((t >> 8) | (t << 24)) ^ rcon;
      rcon <<= 1;
    } else if (i % NK == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - NK] ^ t;
  }
  for (std::size_t i = 0; i < WORDS; ++i) bytes::store_le32(schedule + 4 * i, w[i]);
  ct::wipe(w, sizeof w);
}

void aes256_soft_init(AesSoftKey& key_out, const std::uint8_t key[AES256_KEY_LEN]) {
  std::uint8_t schedule[AES256_SCHEDULE_LEN];
  std::uint8_t copies[PASS_LEN];
  aes256_expand_key(key, schedule);
  for (std::size_t r = 0; r <= AES256_ROUNDS; ++r) {
    for (std::size_t b = 0; b < PASS_BLOCKS; ++b) {
      for (std::size_t i = 0; i < BLOCK_LEN; ++i) copies[BLOCK_LEN * b + i] = schedule[BLOCK_LEN * r + i];
    }
    pack(copies, key_out.planes[r]);
  }
  ct::wipe(schedule, sizeof schedule);
  ct::wipe(copies, sizeof copies);
}

void aes256_soft_encrypt_block(const AesSoftKey& key, const std::uint8_t in[BLOCK_LEN],
                               std::uint8_t out[BLOCK_LEN]) {
  std::uint8_t buf[PASS_LEN] = {};
  Planes q;
  for (std::size_t i = 0; i < BLOCK_LEN; ++i) buf[i] = in[i];
  pack(buf, q);
  encrypt_planes(key, q);
  unpack(q, buf);
  for (std::size_t i = 0; i < BLOCK_LEN; ++i) out[i] = buf[i];
  ct::wipe(buf, sizeof buf);
  ct::wipe(q, sizeof q);
}

void aes256_soft_ctr(const AesSoftKey& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                     std::uint8_t* out, std::size_t length) {
  if (length == 0) return;
  std::uint8_t blocks[PASS_LEN];
  Planes q;
  const std::uint32_t base = counter_base(counter);
  std::uint32_t step = 0;
  while (length > 0) {
    counter_blocks(counter, base, step, blocks, PASS_BLOCKS);
    pack(blocks, q);
    encrypt_planes(key, q);
    unpack(q, blocks);
    const std::size_t n = length < PASS_LEN ? length : PASS_LEN;
    xor_bytes(out, in, blocks, n);
    in += n;
    out += n;
    length -= n;
  }
  ct::wipe(blocks, sizeof blocks);
  ct::wipe(q, sizeof q);
}

void aes256_soft_ctr_wide(const AesSoftKey& key, const std::uint8_t counter[BLOCK_LEN], const std::uint8_t* in,
                          std::uint8_t* out, std::size_t length) {
  constexpr std::size_t WIDE_LEN = 2 * PASS_LEN;
  const std::uint32_t base = counter_base(counter);
  std::uint32_t step = 0;
  if (length > PASS_LEN) {
    std::uint8_t blocks[WIDE_LEN];
    Planes a, b;
    Wide q[8];
    // Whole passes of eight blocks while more than four remain; the rest, four at a time.
    while (length > PASS_LEN) {
      counter_blocks(counter, base, step, blocks, 2 * PASS_BLOCKS);
      pack(blocks, a);
      pack(blocks + PASS_LEN, b);
      for (unsigned i = 0; i < 8; ++i) q[i] = Wide{a[i], b[i]};
      encrypt_planes(key, q);
      for (unsigned i = 0; i < 8; ++i) {
        a[i] = q[i][0];
        b[i] = q[i][1];
      }
      unpack(a, blocks);
      unpack(b, blocks + PASS_LEN);
      const std::size_t n = length < WIDE_LEN ? length : WIDE_LEN;
      xor_bytes(out, in, blocks, n);
      in += n;
      out += n;
      length -= n;
    }
    ct::wipe(blocks, sizeof blocks);
    ct::wipe(a, sizeof a);
    ct::wipe(b, sizeof b);
    ct::wipe(q, sizeof q);
  }
  if (length == 0) return;
  std::uint8_t next[BLOCK_LEN];
  for (std::size_t i = 0; i < 12; ++i) next[i] = counter[i];
  const std::uint32_t value = base + step;
  for (std::size_t i = 0; i < 4; ++i) next[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  aes256_soft_ctr(key, next, in, out, length);
}

}  // namespace tamberlin
