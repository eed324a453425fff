// Byte-for-byte agreement of every registered curve implementation with the portable one, on
// random inputs and on the values where their field arithmetic changes course.
#include "crypto/curve25519/curve25519.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "field_reference.h"
#include "impls.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using test::hex_of;

Key key_of(const std::array<std::uint8_t, 32>& b) {
  Key k;
  for (std::size_t i = 0; i < KEY_LEN; ++i) k.bytes[i] = b[i];
  return k;
}

Key random_key(std::mt19937_64& rng) { return key_of(test::random_encoding(rng)); }

// u-coordinates and Edwards y values where reductions differ between representations: the
// shared byte edges (around 0 and p, non-canonical values, bit 255, limb boundaries) and the
// points of small order.
std::vector<Key> edge_keys() {
  std::vector<Key> out;
  for (const auto& b : test::edge_encodings()) out.push_back(key_of(b));
  for (std::string_view hex : {
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",  // and bit 255
       })
    out.push_back(test::key_from_hex(hex));
  return out;
}

// Scalars that clamp to the extremes, and random ones.
std::vector<Key> scalars(std::mt19937_64& rng) {
  Key zeros{}, ones;
  for (auto& b : ones.bytes) b = 0xFF;
  std::vector<Key> out{zeros, ones};
  for (int i = 0; i < 3; ++i) out.push_back(random_key(rng));
  return out;
}

// Every implementation but the portable one, which is the yardstick.
using CurveImplAgreement = test::EveryImpl<CurveImpl>;

// Each implementation against the portable one, and the public entry points against both.
TEST_P(CurveImplAgreement, X25519AgreesOnEdgeAndRandomInputs) {
  std::mt19937_64 rng(41);
  const std::vector<Key> ks = scalars(rng);
  for (const Key& u : edge_keys())
    for (const Key& k : ks) {
      const std::string expected = hex_of(derive_shared_key(k, u, CURVE_PORTABLE));
      ASSERT_EQ(hex_of(derive_shared_key(k, u, impl())), expected)
          << "k " << hex_of(k) << " u " << hex_of(u);
      ASSERT_EQ(hex_of(derive_shared_key(k, u)), expected);
    }
  for (int i = 0; i < 300; ++i) {
    const Key k = random_key(rng), u = random_key(rng);
    const std::string expected = hex_of(derive_shared_key(k, u, CURVE_PORTABLE));
    ASSERT_EQ(hex_of(derive_shared_key(k, u, impl())), expected)
        << "k " << hex_of(k) << " u " << hex_of(u);
    ASSERT_EQ(hex_of(derive_shared_key(k, u)), expected);
  }
}

TEST_P(CurveImplAgreement, MontgomeryUAgreesOnEdgeAndRandomInputs) {
  std::vector<Key> ys = edge_keys();
  std::mt19937_64 rng(42);
  for (int i = 0; i < 3000; ++i) ys.push_back(random_key(rng));
  for (const Key& y : ys) {
    const std::string expected = hex_of(convert_public_key(y, CURVE_PORTABLE));
    ASSERT_EQ(hex_of(convert_public_key(y, impl())), expected) << hex_of(y);
    ASSERT_EQ(hex_of(convert_public_key(y)), expected) << hex_of(y);
  }
}

// The result of one step is the next step's input, so a difference anywhere is carried on
// and shows at the end.
TEST_P(CurveImplAgreement, LongChainsAgree) {
  Key k{}, u{};
  k.bytes[0] = 9;
  u.bytes[0] = 9;
  Key k2 = k, u2 = u;
  for (int i = 0; i < 200; ++i) {
    Key next = derive_shared_key(k, convert_public_key(u, CURVE_PORTABLE), CURVE_PORTABLE);
    Key next2 = derive_shared_key(k2, convert_public_key(u2, impl()), impl());
    u = k;
    k = next;
    u2 = k2;
    k2 = next2;
  }
  EXPECT_EQ(hex_of(k2), hex_of(k));
}

INSTANTIATE_TEST_SUITE_P(Registered, CurveImplAgreement,
                         ::testing::ValuesIn(test::registered_where(
                             curve_registered(), [](const CurveImpl& impl) { return &impl != &CURVE_PORTABLE; })),
                         test::impl_name<CurveImpl>);
// A build for a processor family without a faster field has only the portable implementation.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CurveImplAgreement);

}  // namespace
}  // namespace tamberlin
