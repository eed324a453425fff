#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/seal.h"

namespace tamberlin {
namespace {

std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Key key_of(std::string_view hex) {
  Key k;
  auto bytes = unhex(hex);
  std::memcpy(k.bytes, bytes.data(), KEY_LEN);
  return k;
}

struct VectorSink final : ResultSink {
  std::vector<std::uint8_t> bytes;
  std::function<void(std::size_t)> on_allocate;
  std::uint8_t* allocate(std::size_t length) override {
    if (on_allocate) on_allocate(length);
    bytes.assign(length, 0xEE);
    return bytes.data();
  }
};

using Kind = SealOutcome::Kind;

const std::vector<std::uint8_t> CASE15_NONCE = unhex("cafebabefacedbaddecaf888");
const Key CASE15_KEY = key_of("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");

std::uint32_t case15_nonce(std::span<std::uint8_t> out) {
  std::copy(CASE15_NONCE.begin(), CASE15_NONCE.end(), out.begin());
  return 0;
}

std::uint32_t failing_nonce(std::span<std::uint8_t>) { return 5; }

class SealEveryPath : public ::testing::TestWithParam<const GcmImpl*> {};

// McGrew-Viega test case 15 (AES-256, 96-bit IV, no associated data), framed as a sealed message.
TEST_P(SealEveryPath, MatchesTheGcmVectorAndOpensAgain) {
  const auto plaintext = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b391aafd255");
  const auto expected = unhex(
      "cafebabefacedbaddecaf888"
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662898015ad"
      "b094dac5d93471bdec1a502270e3cc6c");
  VectorSink sealed;
  seal_message(CASE15_KEY, plaintext, sealed, case15_nonce, *GetParam());
  EXPECT_EQ(sealed.bytes, expected);

  VectorSink opened;
  open_message(CASE15_KEY, sealed.bytes, opened, *GetParam());
  EXPECT_EQ(opened.bytes, plaintext);
}

TEST_P(SealEveryPath, EmptyPlaintextIsNonceAndTag) {
  VectorSink sealed;
  seal_message(CASE15_KEY, {}, sealed, case15_nonce, *GetParam());
  EXPECT_EQ(sealed.bytes, unhex("cafebabefacedbaddecaf888fd2caa16a5832e76aa132c1453eeda7e"));
  VectorSink opened;
  open_message(CASE15_KEY, sealed.bytes, opened, *GetParam());
  EXPECT_TRUE(opened.bytes.empty());
}

TEST_P(SealEveryPath, EveryChangedRemovedOrAddedByteIsRefused) {
  std::vector<std::uint8_t> plaintext(40);
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
  VectorSink sealed;
  seal_message(CASE15_KEY, plaintext, sealed, fill_random, *GetParam());

  std::vector<std::vector<std::uint8_t>> forgeries;
  for (std::size_t i = 0; i < sealed.bytes.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      auto bad = sealed.bytes;
      bad[i] ^= flip;
      forgeries.push_back(bad);
    }
  }
  forgeries.emplace_back(sealed.bytes.begin(), sealed.bytes.end() - 1);
  auto longer = sealed.bytes;
  longer.push_back(0);
  forgeries.push_back(longer);

  for (const auto& bad : forgeries) {
    VectorSink opened;
    EXPECT_EQ(open_message(CASE15_KEY, bad, opened, *GetParam()).kind, Kind::refused);
    // Nothing was decrypted: the result storage holds at most the copied ciphertext.
    EXPECT_TRUE(std::search(opened.bytes.begin(), opened.bytes.end(), plaintext.begin(), plaintext.begin() + 8) ==
                opened.bytes.end());
  }
}

std::vector<const GcmImpl*> paths() {
  auto all = gcm_available();
  return {all.begin(), all.end()};
}

INSTANTIATE_TEST_SUITE_P(Paths, SealEveryPath, ::testing::ValuesIn(paths()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(OpenMessage, LengthsBelowAWholeMessage) {
  std::vector<std::uint8_t> sealed(27, 0);
  for (std::size_t n = 0; n < 12; ++n) {
    VectorSink out;
    const SealOutcome outcome = open_message(CASE15_KEY, std::span(sealed).first(n), out);
    EXPECT_EQ(outcome.kind, Kind::short_message);
    EXPECT_EQ(outcome.detail, n);
  }
  for (std::size_t n = 12; n < 28; ++n) {
    VectorSink out;
    EXPECT_EQ(open_message(CASE15_KEY, std::span(sealed).first(n), out).kind, Kind::refused);
  }
}

// The length rules are checked before any byte beyond the nonce is read, so a span that only
// claims the size is enough to test them.
TEST(SealLimits, PlaintextBoundary) {
  std::vector<std::uint8_t> small(16);
  VectorSink out;
  std::span<const std::uint8_t> over(small.data(), GCM_MAX_TEXT + 1);
  EXPECT_EQ(seal_message(CASE15_KEY, over, out, case15_nonce).kind, Kind::too_long);

  struct Stop {};
  std::size_t asked = 0;
  out.on_allocate = [&](std::size_t length) {
    asked = length;
    throw Stop{};
  };
  std::span<const std::uint8_t> limit(small.data(), GCM_MAX_TEXT);
  EXPECT_THROW(seal_message(CASE15_KEY, limit, out, case15_nonce), Stop);
  EXPECT_EQ(asked, GCM_MAX_TEXT + 28);
}

TEST(SealLimits, CiphertextBoundaryWhenOpening) {
  std::vector<std::uint8_t> small(64);
  VectorSink out;
  std::span<const std::uint8_t> over(small.data(), 12 + GCM_MAX_TEXT + 1 + 16);
  EXPECT_EQ(open_message(CASE15_KEY, over, out).kind, Kind::refused);

  struct Stop {};
  std::size_t asked = 0;
  out.on_allocate = [&](std::size_t length) {
    asked = length;
    throw Stop{};
  };
  std::span<const std::uint8_t> limit(small.data(), 12 + GCM_MAX_TEXT + 16);
  EXPECT_THROW(open_message(CASE15_KEY, limit, out), Stop);
  EXPECT_EQ(asked, GCM_MAX_TEXT);
}

// The nonce is drawn before the length is tested.
TEST(SealLimits, RandomFailureComesBeforeTheLengthCheck) {
  std::vector<std::uint8_t> small(16);
  VectorSink out;
  std::span<const std::uint8_t> over(small.data(), GCM_MAX_TEXT + 1);
  const SealOutcome outcome = seal_message(CASE15_KEY, over, out, failing_nonce);
  EXPECT_EQ(outcome.kind, Kind::random_failed);
  EXPECT_EQ(outcome.detail, 5u);
}

TEST(SealMessage, FreshNonceEveryTime) {
  std::vector<std::uint8_t> plaintext(33, 0x42);
  VectorSink a, b;
  seal_message(CASE15_KEY, plaintext, a);
  seal_message(CASE15_KEY, plaintext, b);
  ASSERT_EQ(a.bytes.size(), b.bytes.size());
  EXPECT_NE(std::vector(a.bytes.begin(), a.bytes.begin() + 12), std::vector(b.bytes.begin(), b.bytes.begin() + 12));
  EXPECT_NE(std::vector(a.bytes.end() - 16, a.bytes.end()), std::vector(b.bytes.end() - 16, b.bytes.end()));
}

}  // namespace
}  // namespace tamberlin
