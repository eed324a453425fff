#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes/aes.h"

namespace tamberlin {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

AesSoftKey make_key(const std::vector<std::uint8_t>& key) {
  AesSoftKey k;
  aes256_soft_init(k, key.data());
  return k;
}

// Textbook AES-256 from the definitions: the S-box is computed as inverse plus affine map, the
// round functions byte by byte.
struct ReferenceAes {
  std::uint8_t sbox[256];
  std::uint8_t round_keys[AES256_SCHEDULE_LEN];

  static std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i, b >>= 1) {
      if (b & 1) r ^= a;
      a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    }
    return r;
  }

  explicit ReferenceAes(const std::uint8_t key[32]) {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t inv = 0;
      for (int y = 1; y < 256; ++y) {
        if (mul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) inv = static_cast<std::uint8_t>(y);
      }
      std::uint8_t s = 0x63;
      for (int i = 0; i < 5; ++i) s ^= static_cast<std::uint8_t>((inv << i) | (inv >> (8 - i)));
      sbox[x] = s;
    }
    std::memcpy(round_keys, key, 32);
    std::uint8_t rcon = 1;
    for (int i = 8; i < 60; ++i) {
      std::uint8_t t[4];
      std::memcpy(t, round_keys + 4 * (i - 1), 4);
      if (i % 8 == 0) {
        const std::uint8_t first = t[0];
        t[0] = static_cast<std::uint8_t>(sbox[t[1]] ^ rcon);
        t[1] = sbox[t[2]];
        t[2] = sbox[t[3]];
        t[3] = sbox[first];
        rcon = mul(rcon, 2);
      } else if (i % 8 == 4) {
        for (auto& b : t) b = sbox[b];
      }
      for (int j = 0; j < 4; ++j) round_keys[4 * i + j] = static_cast<std::uint8_t>(round_keys[4 * (i - 8) + j] ^ t[j]);
    }
  }

  void encrypt(const std::uint8_t in[16], std::uint8_t out[16]) const {
    std::uint8_t s[16];
    for (int i = 0; i < 16; ++i) s[i] = in[i] ^ round_keys[i];
    for (int round = 1; round <= 14; ++round) {
      std::uint8_t t[16];
      for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) t[4 * c + r] = sbox[s[4 * ((c + r) % 4) + r]];
      }
      for (int c = 0; c < 4 && round < 14; ++c) {
        const std::uint8_t* a = t + 4 * c;
        std::uint8_t m[4];
        for (int r = 0; r < 4; ++r) {
          m[r] = mul(a[r], 2) ^ mul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4];
        }
        std::memcpy(t + 4 * c, m, 4);
      }
      for (int i = 0; i < 16; ++i) s[i] = t[i] ^ round_keys[16 * round + i];
    }
    std::memcpy(out, s, 16);
  }
};

TEST(AesSoft, MatchesFips197Examples) {
  // Appendix C.3.
  AesSoftKey key = make_key(from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  std::vector<std::uint8_t> block = from_hex("00112233445566778899aabbccddeeff");
  std::uint8_t out[16];
  aes256_soft_encrypt_block(key, block.data(), out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), from_hex("8ea2b7ca516745bfeafc49904b496089"));
  // The same buffer as input and output.
  aes256_soft_encrypt_block(key, block.data(), block.data());
  EXPECT_EQ(block, from_hex("8ea2b7ca516745bfeafc49904b496089"));
}

TEST(AesSoft, KeyExpansionMatchesFips197AppendixA3) {
  std::vector<std::uint8_t> key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  std::uint8_t schedule[AES256_SCHEDULE_LEN];
  aes256_expand_key(key.data(), schedule);
  std::vector<std::uint8_t> expected = from_hex(
      "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
      "9ba354118e6925afa51a8b5f2067fcdea8b09c1a93d194cdbe49846eb75d5b9a"
      "d59aecb85bf3c917fee94248de8ebe96b5a9328a2678a647983122292f6c79b3"
      "812c81addadf48ba24360af2fab8b46498c5bfc9bebd198e268c3ba709e04214"
      "68007bacb2df331696e939e46c518d80c814e20476a9fb8a5025c02d59c58239"
      "de1369676ccc5a71fa2563959674ee155886ca5d2e2f31d77e0af1fa27cf73c3"
      "749c47ab18501ddae2757e4f7401905acafaaae3e4d59b349adf6acebd10190d"
      "fe4890d1e6188d0b046df344706c631e");
  EXPECT_EQ(std::vector<std::uint8_t>(schedule, schedule + AES256_SCHEDULE_LEN), expected);
}

// Random keys and blocks reach every S-box input many times over, in the key schedule too.
TEST(AesSoft, AgreesWithTextbookAesOnRandomKeysAndBlocks) {
  std::mt19937_64 rng(197);
  for (int k = 0; k < 16; ++k) {
    std::uint8_t key_bytes[32];
    for (auto& b : key_bytes) b = static_cast<std::uint8_t>(rng());
    const ReferenceAes reference(key_bytes);
    AesSoftKey key;
    aes256_soft_init(key, key_bytes);
    std::uint8_t schedule[AES256_SCHEDULE_LEN];
    aes256_expand_key(key_bytes, schedule);
    ASSERT_EQ(std::memcmp(schedule, reference.round_keys, sizeof schedule), 0) << "key " << k;
    for (int n = 0; n < 64; ++n) {
      std::uint8_t in[16], want[16], got[16];
      for (auto& b : in) b = static_cast<std::uint8_t>(rng());
      reference.encrypt(in, want);
      aes256_soft_encrypt_block(key, in, got);
      ASSERT_EQ(std::memcmp(want, got, 16), 0) << "key " << k << " block " << n;
    }
  }
}

TEST(AesSoftCtr, MatchesSp800_38aF55) {
  AesSoftKey key = make_key(from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
  std::vector<std::uint8_t> counter = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::vector<std::uint8_t> plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::vector<std::uint8_t> cipher = from_hex(
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
  std::vector<std::uint8_t> out(plain.size());
  aes256_soft_ctr(key, counter.data(), plain.data(), out.data(), plain.size());
  EXPECT_EQ(out, cipher);
  // Decryption in place gives the plaintext back.
  aes256_soft_ctr(key, counter.data(), out.data(), out.data(), out.size());
  EXPECT_EQ(out, plain);
}

// Keystream block i is the encryption of the counter plus i in its last 32 bits, wrapping
// without touching byte 11.
std::vector<std::uint8_t> ctr_by_blocks(const AesSoftKey& key, const std::uint8_t counter[16],
                                        const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out(in.size());
  std::uint8_t block[16];
  std::memcpy(block, counter, 16);
  for (std::size_t off = 0; off < in.size(); off += 16) {
    std::uint8_t pad[16];
    aes256_soft_encrypt_block(key, block, pad);
    for (std::size_t i = 0; i < 16 && off + i < in.size(); ++i) out[off + i] = in[off + i] ^ pad[i];
    for (int i = 15; i >= 12 && ++block[i] == 0; --i) {
    }
  }
  return out;
}

// Every CTR path with its own key form, over one key.
struct CtrPath {
  const char* name;
  void (*ctr)(const AesSoftKey& soft, const AesSoft128Key& sliced, const std::uint8_t counter[16],
              const std::uint8_t* in, std::uint8_t* out, std::size_t length);
};

const CtrPath CTR_PATHS[] = {
    {"soft", [](const AesSoftKey& k, const AesSoft128Key&, const std::uint8_t* c, const std::uint8_t* in,
                std::uint8_t* out, std::size_t n) { aes256_soft_ctr(k, c, in, out, n); }},
    {"wide", [](const AesSoftKey& k, const AesSoft128Key&, const std::uint8_t* c, const std::uint8_t* in,
                std::uint8_t* out, std::size_t n) { aes256_soft_ctr_wide(k, c, in, out, n); }},
    {"soft128", [](const AesSoftKey&, const AesSoft128Key& k, const std::uint8_t* c, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t n) { aes256_soft128_ctr(k, c, in, out, n); }},
};

TEST(AesSoftCtr, EveryLengthAndAlignmentAgreesWithSingleBlocks) {
  std::mt19937_64 rng(38);
  std::uint8_t key_bytes[32];
  for (auto& b : key_bytes) b = static_cast<std::uint8_t>(rng());
  AesSoftKey key;
  aes256_soft_init(key, key_bytes);
  AesSoft128Key sliced;
  aes256_soft128_init(sliced, key_bytes);
  // The 32-bit counter wraps after two blocks, in the middle of the first pass of any width; after
  // eleven, in the second pass of eight (the second state of a double pass); or carries into its
  // second byte.
  const std::uint8_t counters[][16] = {
      {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88, 0x00, 0x00, 0x00, 0x02},
      {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xff, 0xff, 0xff, 0xfe},
      {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xff, 0xff, 0xff, 0xf5},
      {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0x00, 0xff, 0xff, 0xfd},
  };
  // Up to three passes of eight blocks and a partial fourth: a double pass, then a single one.
  constexpr std::size_t MAX_LENGTH = 3 * SLICE_LEN + 40;
  for (const auto& counter : counters) {
    for (std::size_t length = 0; length <= MAX_LENGTH; ++length) {
      std::vector<std::uint8_t> plain(length);
      for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
      const std::vector<std::uint8_t> want = ctr_by_blocks(key, counter, plain);
      for (const CtrPath& path : CTR_PATHS) {
        SCOPED_TRACE(path.name);
        for (std::size_t in_shift : {0, 1}) {
          for (std::size_t out_shift : {0, 3}) {
            std::vector<std::uint8_t> src(length + 8, 0xA5), dst(length + 8, 0x5A);
            std::copy(plain.begin(), plain.end(), src.begin() + in_shift);
            path.ctr(key, sliced, counter, src.data() + in_shift, dst.data() + out_shift, length);
            ASSERT_EQ(std::vector<std::uint8_t>(dst.begin() + out_shift, dst.begin() + out_shift + length), want)
                << "length " << length << " shifts " << in_shift << "," << out_shift;
            // Nothing written past the end or before the start.
            for (std::size_t i = 0; i < out_shift; ++i) ASSERT_EQ(dst[i], 0x5A);
            for (std::size_t i = out_shift + length; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0x5A) << "length " << length;
          }
        }
        std::vector<std::uint8_t> buf(length + 1);
        std::copy(plain.begin(), plain.end(), buf.begin() + 1);
        path.ctr(key, sliced, counter, buf.data() + 1, buf.data() + 1, length);
        ASSERT_EQ(std::vector<std::uint8_t>(buf.begin() + 1, buf.end()), want) << "in place, length " << length;
      }
    }
  }
}

// Slicing puts bit i of byte 4c + r of block j (row r, column c) at bit j of byte 4r + c of plane
// i, every one of the 1024 bits, and unslicing takes each back: a bit left in place or moved to
// the wrong plane or byte shows.
TEST(AesSoft128, SlicingPlacesEveryBitAndUnslicingRestoresIt) {
  std::mt19937_64 rng(128);
  for (int n = 0; n < 32; ++n) {
    std::uint8_t in[SLICE_LEN], back[SLICE_LEN];
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    // Single bits too, so that a bit copied to two places shows.
    if (n < 8) {
      std::memset(in, 0, sizeof in);
      in[rng() % SLICE_LEN] = static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    Vec128 q[8];
    aes_soft128_slice(in, q);
    std::uint8_t planes[8][16];
    std::memcpy(planes, q, sizeof planes);
    for (unsigned i = 0; i < 8; ++i) {
      for (unsigned k = 0; k < 16; ++k) {
        const unsigned row = k / 4, column = k % 4;
        for (unsigned j = 0; j < 8; ++j) {
          ASSERT_EQ((planes[i][k] >> j) & 1, (in[16 * j + 4 * column + row] >> i) & 1)
              << "plane " << i << " byte " << k << " block " << j;
        }
      }
    }
    aes_soft128_unslice(q, back);
    ASSERT_EQ(std::memcmp(in, back, sizeof in), 0) << "case " << n;
  }
}

TEST(AesSoft128, AgreesWithTextbookAesOnRandomKeysAndBlocks) {
  {
    // FIPS 197 Appendix C.3.
    AesSoft128Key key;
    aes256_soft128_init(key, from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f").data());
    std::vector<std::uint8_t> block = from_hex("00112233445566778899aabbccddeeff");
    aes256_soft128_encrypt_block(key, block.data(), block.data());
    EXPECT_EQ(block, from_hex("8ea2b7ca516745bfeafc49904b496089"));
  }
  std::mt19937_64 rng(1970);
  for (int k = 0; k < 16; ++k) {
    std::uint8_t key_bytes[32];
    for (auto& b : key_bytes) b = static_cast<std::uint8_t>(rng());
    const ReferenceAes reference(key_bytes);
    AesSoft128Key key;
    aes256_soft128_init(key, key_bytes);
    for (int n = 0; n < 64; ++n) {
      std::uint8_t in[16], want[16], got[16];
      for (auto& b : in) b = static_cast<std::uint8_t>(rng());
      reference.encrypt(in, want);
      aes256_soft128_encrypt_block(key, in, got);
      ASSERT_EQ(std::memcmp(want, got, 16), 0) << "key " << k << " block " << n;
    }
  }
}

}  // namespace
}  // namespace tamberlin
