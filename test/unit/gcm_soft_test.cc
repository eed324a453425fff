#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/gcm/gcm.h"

namespace tamberlin {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

struct Sealed {
  std::vector<std::uint8_t> ciphertext;
  std::vector<std::uint8_t> tag;
};

// GCM with a 96-bit IV built from the implementation's four operations.
Sealed gcm_encrypt(const GcmImpl& impl, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv,
                   const std::vector<std::uint8_t>& aad, const std::vector<std::uint8_t>& plain) {
  GcmState state;
  impl.init(state, key.data());
  std::uint8_t j0[16] = {}, counter[16] = {};
  std::memcpy(j0, iv.data(), 12);
  j0[15] = 1;
  std::memcpy(counter, iv.data(), 12);
  counter[15] = 2;
  // Counter mode takes whole blocks: the text zero-padded, the keystream's excess cut off.
  Sealed s;
  s.ciphertext = plain;
  s.ciphertext.resize((plain.size() + 15) / 16 * 16, 0);
  impl.ctr(state, counter, s.ciphertext.data(), s.ciphertext.data(), s.ciphertext.size());
  s.ciphertext.resize(plain.size());

  std::vector<std::uint8_t> data(aad);
  data.resize((aad.size() + 15) / 16 * 16);
  data.insert(data.end(), s.ciphertext.begin(), s.ciphertext.end());
  data.resize((data.size() + 15) / 16 * 16);
  for (std::uint64_t bits : {std::uint64_t{aad.size()} * 8, std::uint64_t{plain.size()} * 8}) {
    for (int i = 7; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  std::uint8_t y[16] = {}, mask[16];
  impl.ghash(state, y, data.data(), data.size());
  impl.encrypt_block(state, j0, mask);
  for (int i = 0; i < 16; ++i) s.tag.push_back(y[i] ^ mask[i]);
  return s;
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 to 16 (AES-256).
TEST(GcmSoft, MatchesGcmPaperTestCases) {
  const std::string key15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  const struct {
    const char* name;
    std::string key, iv, aad, plain, cipher, tag;
  } cases[] = {
      {"13", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"14", std::string(64, '0'), std::string(24, '0'), "", std::string(32, '0'), "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"15", key15, "cafebabefacedbaddecaf888", "", p15, c15, "b094dac5d93471bdec1a502270e3cc6c"},
      {"16", key15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", p15.substr(0, 120),
       c15.substr(0, 120), "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  EXPECT_STREQ(GCM_SOFT.name, "soft");
  for (const auto& tc : cases) {
    const Sealed s = gcm_encrypt(GCM_SOFT, from_hex(tc.key), from_hex(tc.iv), from_hex(tc.aad), from_hex(tc.plain));
    EXPECT_EQ(s.ciphertext, from_hex(tc.cipher)) << "case " << tc.name;
    EXPECT_EQ(s.tag, from_hex(tc.tag)) << "case " << tc.name;
  }
}

// init leaves H = AES(key, 0^128) behind: the hash of one block under H is block * H.
TEST(GcmSoft, InitDerivesTheHashKeyFromTheZeroBlock) {
  GcmState state;
  const std::vector<std::uint8_t> key(32, 0);
  GCM_SOFT.init(state, key.data());
  std::uint8_t zero[16] = {}, h[16];
  GCM_SOFT.encrypt_block(state, zero, h);
  EXPECT_EQ(std::vector<std::uint8_t>(h, h + 16), from_hex("dc95c078a2408989ad48a21492842087"));
  // 1 (top bit of byte 0) times H is H.
  std::uint8_t one[16] = {0x80}, y[16] = {};
  GCM_SOFT.ghash(state, y, one, 16);
  EXPECT_EQ(std::memcmp(y, h, 16), 0);
}

}  // namespace
}  // namespace tamberlin
