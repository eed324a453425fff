#include "crypto/curve25519/curve25519.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "crypto/sha512/sha512.h"
#include "impls.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using test::hex_of;
using test::key_from_hex;

// RFC 8032 section 7.1 tests 1 to 3. The scalar is the clamped first half of SHA-512 of the
// seed; u is (1 + y) / (1 - y) of the public key's y, both worked out independently with
// arbitrary-precision arithmetic.
struct KeyPair {
  std::string_view seed, ed25519_public, scalar, u;
};
constexpr KeyPair RFC8032_PAIRS[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "307c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de94f",
     "d85e07ec22b0ad881537c2f44d662d1a143cf830c57aca4305d85c7a90f6b62e"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     "68bd9ed75882d52815a97585caf4790a7f6c6b3b7f821c5e259a24b02e502e51",
     "25c704c594b88afc00a76b69d1ed2b984d7e22550f3ed0802d04fbcd07d38d47"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     "909a8b755ed902849023a55b15c23d11ba4d7f4ec5c2f51b1325a181991ea95c",
     "cbb22fc9f790bd3eba9b84680c157ca4950a9894362601701f89c3c4d9fda23a"},
};

using test::P_HEX;
using test::random_key;
using test::small_key;

// Little-endian comparison against p.
bool below_p(const Key& k) {
  const Key p = key_from_hex(P_HEX);
  for (int i = KEY_LEN - 1; i >= 0; --i)
    if (k.bytes[i] != p.bytes[i]) return k.bytes[i] < p.bytes[i];
  return false;
}

TEST(ClampScalar, ClearsLowBitsAndBit255AndSetsBit254) {
  Key ones;
  for (auto& b : ones.bytes) b = 0xFF;
  clamp_scalar(ones.bytes);
  EXPECT_EQ(hex_of(ones), "f8ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");

  Key zeros{};
  clamp_scalar(zeros.bytes);
  EXPECT_EQ(hex_of(zeros), "0000000000000000000000000000000000000000000000000000000000000040");

  std::mt19937_64 rng(11);
  for (int i = 0; i < 100; ++i) {
    const Key before = random_key(rng);
    Key k = before;
    clamp_scalar(k.bytes);
    EXPECT_EQ(k.bytes[0], before.bytes[0] & 0xF8);
    EXPECT_EQ(k.bytes[31], (before.bytes[31] & 0x3F) | 0x40);
    for (std::size_t j = 1; j < 31; ++j) EXPECT_EQ(k.bytes[j], before.bytes[j]);
    const Key once = k;
    clamp_scalar(k.bytes);
    EXPECT_EQ(hex_of(k), hex_of(once)) << "not idempotent";
  }
}

TEST(ConvertSecretKey, Rfc8032Seeds) {
  for (const KeyPair& pair : RFC8032_PAIRS)
    EXPECT_EQ(hex_of(convert_secret_key(key_from_hex(pair.seed))), pair.scalar) << pair.seed;
}

TEST(ConvertSecretKey, IsTheClampedFirstHalfOfTheSeedDigest) {
  std::mt19937_64 rng(12);
  for (int i = 0; i < 50; ++i) {
    const Key seed = i == 0 ? Key{} : random_key(rng);  // the zero seed is a seed like any other
    std::uint8_t digest[SHA512_LEN];
    sha512(seed.bytes, KEY_LEN, digest);
    const Key secret = convert_secret_key(seed);
    EXPECT_EQ(secret.bytes[0], digest[0] & 0xF8);
    EXPECT_EQ(secret.bytes[31], (digest[31] & 0x3F) | 0x40);
    for (std::size_t j = 1; j < 31; ++j) EXPECT_EQ(secret.bytes[j], digest[j]) << "byte " << j;
    Key again = secret;
    clamp_scalar(again.bytes);
    EXPECT_EQ(hex_of(again), hex_of(secret));
  }
}

// The public-key conversion runs on each registered implementation, called directly.
class ConvertPublicKey : public test::EveryImpl<CurveImpl> {
 protected:
  Key convert(const Key& ed25519_public) const { return convert_public_key(ed25519_public, impl()); }
};

TEST_P(ConvertPublicKey, Rfc8032PublicKeys) {
  for (const KeyPair& pair : RFC8032_PAIRS)
    EXPECT_EQ(hex_of(convert(key_from_hex(pair.ed25519_public))), pair.u)
        << pair.ed25519_public;
}

// The two conversions meet: the X25519 public key of the converted seed is the converted
// Ed25519 public key.
TEST_P(ConvertPublicKey, AgreesWithTheConvertedSecret) {
  const Key base = small_key(9);
  for (const KeyPair& pair : RFC8032_PAIRS) {
    const Key secret = convert_secret_key(key_from_hex(pair.seed));
    EXPECT_EQ(hex_of(derive_shared_key(secret, base, impl())),
              hex_of(convert(key_from_hex(pair.ed25519_public))))
        << pair.seed;
  }
}

TEST_P(ConvertPublicKey, EdgeValuesOfY) {
  const std::string_view one = "0100000000000000000000000000000000000000000000000000000000000000";
  const std::string_view zero = "0000000000000000000000000000000000000000000000000000000000000000";
  // 19 / (1 - 18) mod p, worked out independently.
  const std::string_view u_of_18 =
      "3f4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b4b";
  struct Case {
    std::string_view y, u;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", one},  // y = 0
      {"0000000000000000000000000000000000000000000000000000000000000080", one},  // y = 0, sign set
      {"0100000000000000000000000000000000000000000000000000000000000000", zero},  // y = 1
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", zero},  // y = p - 1
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", one},   // y = p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", zero},  // y = p + 1
      {"1200000000000000000000000000000000000000000000000000000000000000", u_of_18},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", u_of_18},  // 2^255 - 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", u_of_18},  // and sign
  };
  for (const Case& c : cases) EXPECT_EQ(hex_of(convert(key_from_hex(c.y))), c.u) << c.y;
}

// The 19 encodings from p to 2^255 - 1 act as 0 to 18.
TEST_P(ConvertPublicKey, NonCanonicalYActsAsYMinusP) {
  for (std::uint8_t k = 0; k <= 18; ++k) {
    Key y = key_from_hex(P_HEX);
    y.bytes[0] = static_cast<std::uint8_t>(y.bytes[0] + k);
    EXPECT_EQ(hex_of(convert(y)), hex_of(convert(small_key(k)))) << int{k};
  }
}

TEST_P(ConvertPublicKey, IgnoresTheSignBitAndAlwaysGivesCanonicalU) {
  std::mt19937_64 rng(13);
  for (int i = 0; i < 500; ++i) {
    Key y = random_key(rng);  // mostly no point of the curve; converted all the same
    const Key u = convert(y);
    EXPECT_TRUE(below_p(u)) << hex_of(y);
    y.bytes[31] ^= 0x80;
    EXPECT_EQ(hex_of(convert(y)), hex_of(u)) << hex_of(y);
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, ConvertPublicKey, ::testing::ValuesIn(curve_registered()),
                         test::impl_name<CurveImpl>);

}  // namespace
}  // namespace tamberlin
