#include "crypto/curve25519/curve25519.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "impls.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using test::hex_of;
using test::key_from_hex;

const std::string ZERO_HEX(64, '0');
using test::P_HEX;
using test::random_key;
using test::small_key;

// Every test runs on each registered implementation, called directly rather than through the
// choice made for this processor.
class X25519 : public test::EveryImpl<CurveImpl> {
 protected:
  Key derive(const Key& secret, const Key& u) const { return derive_shared_key(secret, u, impl()); }
  std::string x25519_hex(std::string_view scalar, std::string_view u) const {
    return hex_of(derive(key_from_hex(scalar), key_from_hex(u)));
  }
};

// RFC 7748 section 5.2. The second u has bit 255 set, which must be ignored.
TEST_P(X25519, Rfc7748Vectors) {
  EXPECT_EQ(x25519_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  EXPECT_EQ(x25519_hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

// RFC 7748 section 5.2, iterated: k, u <- X25519(k, u), k starting from k = u = 9.
TEST_P(X25519, Rfc7748Iterations) {
  Key k = small_key(9), u = small_key(9);
  for (int i = 1; i <= 1000; ++i) {
    Key next = derive(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(hex_of(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex_of(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1.
TEST_P(X25519, Rfc7748DiffieHellman) {
  const Key alice =
      key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key bob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Key alice_public = derive(alice, small_key(9));
  const Key bob_public = derive(bob, small_key(9));
  EXPECT_EQ(hex_of(alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_of(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex_of(derive(alice, bob_public)), shared);
  EXPECT_EQ(hex_of(derive(bob, alice_public)), shared);
}

// Points of order 1, 2, 4 and 8 on the curve and its twist, canonical and not: a clamped
// scalar is a multiple of 8, so all give the all-zero key, which is returned like any other.
TEST_P(X25519, SmallOrderPointsGiveZero) {
  const std::string_view points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, i.e. 0
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1, i.e. 1
      "0000000000000000000000000000000000000000000000000000000000000080",  // 0 with bit 255
  };
  std::mt19937_64 rng(21);
  for (int i = 0; i < 8; ++i) {
    const Key secret = random_key(rng);
    for (std::string_view u : points)
      EXPECT_EQ(hex_of(derive(secret, key_from_hex(u))), ZERO_HEX) << u;
  }
}

// u from p to 2^255 - 1 acts as u - p; bit 255 is dropped before anything else.
TEST_P(X25519, PeerKeyIsTakenModuloPWithoutBit255) {
  std::mt19937_64 rng(22);
  const Key secret = random_key(rng);
  for (std::uint8_t k = 0; k <= 18; ++k) {
    Key non_canonical = key_from_hex(P_HEX);
    non_canonical.bytes[0] = static_cast<std::uint8_t>(non_canonical.bytes[0] + k);
    EXPECT_EQ(hex_of(derive(secret, non_canonical)),
              hex_of(derive(secret, small_key(k))))
        << int{k};
  }
  for (int i = 0; i < 20; ++i) {
    const Key s = random_key(rng);
    Key u = random_key(rng);
    const std::string expected = hex_of(derive(s, u));
    u.bytes[31] ^= 0x80;
    EXPECT_EQ(hex_of(derive(s, u)), expected);
  }
}

TEST_P(X25519, ClampedBitsOfTheSecretDoNotMatter) {
  std::mt19937_64 rng(23);
  const int bits[] = {0, 1, 2, 254, 255};
  for (int i = 0; i < 5; ++i) {
    const Key secret = random_key(rng), u = random_key(rng);
    const std::string expected = hex_of(derive(secret, u));
    for (int bit : bits) {
      Key flipped = secret;
      flipped.bytes[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      EXPECT_EQ(hex_of(derive(flipped, u)), expected) << "bit " << bit;
    }
    // Any other bit does matter: a ladder that skipped one would go unnoticed otherwise.
    for (int bit : {3, 7, 8, 128, 253}) {
      Key flipped = secret;
      flipped.bytes[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      EXPECT_NE(hex_of(derive(flipped, u)), expected) << "bit " << bit;
    }
  }
}

TEST_P(X25519, ResultIsCanonical) {
  const Key p = key_from_hex(P_HEX);
  auto below_p = [&](const Key& k) {
    for (int i = KEY_LEN - 1; i >= 0; --i)
      if (k.bytes[i] != p.bytes[i]) return k.bytes[i] < p.bytes[i];
    return false;
  };
  std::mt19937_64 rng(24);
  for (int i = 0; i < 200; ++i) {
    const Key s = random_key(rng), u = random_key(rng);
    EXPECT_TRUE(below_p(derive(s, u)));
  }
}

// Two Ed25519 holders reach the same key from their own seed and the other's public key
// (RFC 8032 test keys 1 to 3).
TEST_P(X25519, ConvertedEd25519PairsAgreeBothWays) {
  const std::string_view seeds[] = {
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
  };
  const std::string_view publics[] = {
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
  };
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      const Key ab = derive(convert_secret_key(key_from_hex(seeds[a])),
                            convert_public_key(key_from_hex(publics[b]), impl()));
      const Key ba = derive(convert_secret_key(key_from_hex(seeds[b])),
                            convert_public_key(key_from_hex(publics[a]), impl()));
      EXPECT_EQ(hex_of(ab), hex_of(ba)) << a << " " << b;
      EXPECT_NE(hex_of(ab), ZERO_HEX);
    }
}

INSTANTIATE_TEST_SUITE_P(Registered, X25519, ::testing::ValuesIn(curve_registered()), test::impl_name<CurveImpl>);

}  // namespace
}  // namespace tamberlin
