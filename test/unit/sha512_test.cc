#include "crypto/sha512/sha512.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "key_hex.h"

namespace tamberlin {
namespace {

std::string digest_hex(const std::uint8_t* message, std::size_t length) {
  std::uint8_t digest[SHA512_LEN];
  sha512(message, length, digest);
  return test::hex_of(digest, SHA512_LEN);
}

std::string digest_hex(std::string_view text) {
  return digest_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Sha512, PublishedExamples) {
  struct Case {
    std::string_view message;
    std::string_view digest;
  } cases[] = {
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      // 896 bits: the padding no longer fits and spills into a second block.
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_hex(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Sha512, MillionTimesA) {
  const std::string message(1000000, 'a');
  EXPECT_EQ(digest_hex(message),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// Lengths on either side of the points where the 0x80 marker and the 16-byte length stop
// fitting in the last block (111/112), where the message fills a block (128) and beyond.
// Expected digests come from coreutils sha512sum over the same bytes.
TEST(Sha512, LengthsAroundThePaddingBoundaries) {
  struct Case {
    std::size_t length;
    std::string_view digest;
  } cases[] = {
      {1,
       "365d11a1dfe610b60efa996136d37ab8afd2715b8c6bc2850dc5e6005b702bb9"
       "f59b0f306ecb2c43ee44c429967d45843524eb2f7c16aab9bde142ee268b51c6"},
      {111,
       "da780d8338a8a920ceb6892cb4ecbb0cc0c66956269aadd5dd0f48790a00857b"
       "d975890f3b2955a317738cc7a770820c29f922ffbc22020f1909d594cc987d1b"},
      {112,
       "053182f7fa4e59f8636e415a77ed4fdc650f0a43834c9d35adf899599c3ab9c4"
       "153f02ff50bd01888060cd36a6fa12d9db242fc35164c80135613514186d5843"},
      {113,
       "766fea2f90094ecec1166ea4d6e9ddc6ae6fbe4a060e049300ecbe631a7d6547"
       "409b6ac39865409e6dd5dada112955fddf32698feb98806c1910f446ac5af7e3"},
      {127,
       "a7a75593826fd37d4e60f6101eabb9f8ab1cf4d5319ebc805266d5da8deb5097"
       "de1a235fc5d9d3d73c50ac100ffc75089fb454674ab61232091bd19cbdc67396"},
      {128,
       "df007a08f3aaae47e0c92ef840ecd43645ae6098c819f2a4a66174ef1cd49e5c"
       "6dfccf0616895e570b7564af641de5863dff9f89c752913d30cf0ecf678e1635"},
      {129,
       "a10ea769b79831bca33e9efb29fc501ded6e9c88885d079acb76eecaa8ac58d6"
       "8bdc7e00103053e1519352c0d064c87accc3d553a6039decc2c4f1e7667eef79"},
      {239,
       "38980139aa28f1ccec548e21fd73d927488c4aa749a4b304fe0c5f7797fb80a0"
       "3bc0557584ef42f47e0d3ff4eee0011084ac8421cf08dd2cea6a132bcd075c90"},
      {240,
       "eb5690f4b1753298de6626f031576ca2b93cec042d597a7a1f9e47534af610f4"
       "09acb608d88fdaeade8b36fd09a6cd81f2ff8ec10962e79cd791eebc26d569f5"},
      {255,
       "ac1ecd53106f3dfba66b7b3fcac37652aad2aad2a291c354eaca03928e74853d"
       "53c0e8c7f2fa05025efdb262fd4b51103747d3dafd53e1feefc590bf2617b30a"},
      {256,
       "7629794792236644c8c5792257d9a64320b887aae34806f9bc3713c494ea7f17"
       "602e0a9a9009b1e69b31d189d89a4f599dd30891fa04a1668ff31e30d0719df4"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
    EXPECT_EQ(digest_hex(message.data(), message.size()), c.digest) << "length " << c.length;
    // Bytes past the length must not leak into the digest.
    message.insert(message.end(), 130, 0xA5);
    EXPECT_EQ(digest_hex(message.data(), c.length), c.digest)
        << "length " << c.length << " in a longer buffer";
  }
}

// The seed conversion hashes exactly 32 bytes; this is RFC 8032 test key 1.
TEST(Sha512, ThirtyTwoByteSeed) {
  const Key seed =
      test::key_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  EXPECT_EQ(digest_hex(seed.bytes, KEY_LEN),
            "357c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de90f"
            "9b4f0afe280b746a778684e75442502057b7473a03f08f96f5a38e9287e01f8f");
}

}  // namespace
}  // namespace tamberlin
