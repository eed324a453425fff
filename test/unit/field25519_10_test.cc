// The ten-limb field against the slow reference: the same checks as the five-limb field's, with
// limbs of either sign pushed to the bounds its header promises.
#include "crypto/curve25519/field25519_10.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "field_reference.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using namespace test;

// The value an element stands for, reduced: limbs may be negative, so each is taken with a bias
// of 2^28 and the bias's own value is subtracted modulo p.
Num value_of(const fe10::Element& e) {
  constexpr std::int64_t BIAS = std::int64_t{1} << 28;
  Num biased{}, bias{};
  for (int i = 0; i < 10; ++i) {
    biased = plus(biased, shifted_left(num_from_small(static_cast<std::uint64_t>(e.limb[i] + BIAS)), fe10::OFFSET[i]));
    bias = plus(bias, shifted_left(num_from_small(static_cast<std::uint64_t>(BIAS)), fe10::OFFSET[i]));
  }
  return sub_mod(reduce(biased), reduce(bias));
}

fe10::Element element_of(const std::uint8_t b[32]) {
  fe10::Element e;
  fe10::from_bytes(e, b);
  return e;
}

std::array<std::uint8_t, 32> encoded(const fe10::Element& e) {
  std::array<std::uint8_t, 32> b;
  fe10::to_bytes(b.data(), e);
  return b;
}

// Every limb below 2^bits in magnitude.
bool below(const fe10::Element& e, int bits) {
  for (std::int32_t l : e.limb)
    if (l >= (std::int32_t{1} << bits) || l <= -(std::int32_t{1} << bits)) return false;
  return true;
}
bool carried(const fe10::Element& e) { return below(e, 26); }

TEST(Field10, EncodingDropsBit255AndReducesFully) {
  std::array<std::uint8_t, 32> all_ones;
  all_ones.fill(0xFF);
  EXPECT_EQ(encoded(element_of(all_ones.data())), bytes_of(num_from_small(18)));
  EXPECT_EQ(encoded(element_of(bytes_of(P).data())), bytes_of(Num{}));
  std::vector<std::array<std::uint8_t, 32>> inputs = edge_encodings();
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) inputs.push_back(random_encoding(rng));
  for (const auto& b : inputs) {
    const fe10::Element e = element_of(b.data());
    ASSERT_TRUE(carried(e));
    ASSERT_EQ(encoded(e), bytes_of(reduce(num_from_bytes_255(b.data())))) << test::hex_of(b.data(), 32);
  }
}

TEST(Field10, OperationsMatchTheReference) {
  std::vector<std::array<std::uint8_t, 32>> inputs = edge_encodings();
  const std::size_t edges = inputs.size();
  std::mt19937_64 rng(12);
  for (int i = 0; i < 3000; ++i) inputs.push_back(random_encoding(rng));

  auto check_pair = [](const std::array<std::uint8_t, 32>& x, const std::array<std::uint8_t, 32>& y,
                       std::uint32_t small) {
    const fe10::Element f = element_of(x.data()), g = element_of(y.data());
    const Num a = reduce(num_from_bytes_255(x.data())), b = reduce(num_from_bytes_255(y.data()));
    fe10::Element h;
    fe10::add(h, f, g);
    EXPECT_EQ(encoded(h), bytes_of(add_mod(a, b))) << "add";
    fe10::sub(h, f, g);
    EXPECT_EQ(encoded(h), bytes_of(sub_mod(a, b))) << "sub";
    fe10::mul(h, f, g);
    EXPECT_EQ(encoded(h), bytes_of(mul_mod(a, b))) << "mul";
    EXPECT_TRUE(carried(h));
    fe10::square(h, f);
    EXPECT_EQ(encoded(h), bytes_of(mul_mod(a, a))) << "square";
    EXPECT_TRUE(carried(h));
    fe10::mul_small(h, f, small);
    EXPECT_EQ(encoded(h), bytes_of(mul_mod(a, num_from_small(small)))) << "mul_small " << small;
    EXPECT_TRUE(carried(h));
    return !testing::Test::HasFailure();
  };
  for (std::size_t i = 0; i < edges; ++i)
    for (std::size_t j = 0; j < edges; ++j)
      ASSERT_TRUE(check_pair(inputs[i], inputs[j], 121665))
          << test::hex_of(inputs[i].data(), 32) << " " << test::hex_of(inputs[j].data(), 32);
  for (std::size_t i = edges; i + 1 < inputs.size(); i += 2)
    ASSERT_TRUE(check_pair(inputs[i], inputs[i + 1], static_cast<std::uint32_t>(rng())))
        << test::hex_of(inputs[i].data(), 32) << " " << test::hex_of(inputs[i + 1].data(), 32);
}

// The bounds the header promises, at their limits and with both signs: add and sub on carried
// limbs up to 2^26 - 1 in magnitude, mul, square, mul_small and to_bytes on limbs up to 2^27 - 1.
TEST(Field10, WidestLimbsStayExact) {
  std::mt19937_64 rng(13);
  auto wide = [&](int bits, int mode) {
    fe10::Element e;
    const std::int32_t max = (std::int32_t{1} << bits) - 1;
    for (auto& l : e.limb) {
      const std::int32_t r = static_cast<std::int32_t>(rng() & static_cast<std::uint32_t>(max));
      l = mode == 0 ? max - (r & 3) : mode == 1 ? -max + (r & 3) : (rng() & 1 ? r : -r);
    }
    return e;
  };
  const std::uint32_t smalls[] = {121665, 0xFFFFFFFF};
  for (int i = 0; i < 600; ++i) {
    const int mode = i % 3;
    const fe10::Element c1 = wide(26, mode), c2 = wide(26, (mode + i / 3) % 3);
    const Num a = value_of(c1), b = value_of(c2);
    fe10::Element h;
    fe10::add(h, c1, c2);
    ASSERT_TRUE(below(h, 27));
    ASSERT_EQ(value_of(h), add_mod(a, b));
    fe10::sub(h, c1, c2);
    ASSERT_TRUE(below(h, 27));
    ASSERT_EQ(value_of(h), sub_mod(a, b));

    const fe10::Element w1 = wide(27, mode), w2 = wide(27, (mode + i / 3) % 3);
    const Num x = value_of(w1), y = value_of(w2);
    ASSERT_EQ(encoded(w1), bytes_of(x));
    fe10::mul(h, w1, w2);
    ASSERT_TRUE(carried(h));
    ASSERT_EQ(value_of(h), mul_mod(x, y));
    fe10::square(h, w1);
    ASSERT_TRUE(carried(h));
    ASSERT_EQ(value_of(h), mul_mod(x, x));
    fe10::mul_small(h, w1, smalls[i % 2]);
    ASSERT_TRUE(carried(h));
    ASSERT_EQ(value_of(h), mul_mod(x, num_from_small(smalls[i % 2])));
  }
}

TEST(Field10, OutputsMayAliasInputs) {
  std::mt19937_64 rng(14);
  const auto x = random_encoding(rng), y = random_encoding(rng);
  const Num a = reduce(num_from_bytes_255(x.data())), b = reduce(num_from_bytes_255(y.data()));
  fe10::Element f = element_of(x.data()), g = element_of(y.data());
  fe10::mul(f, f, g);
  EXPECT_EQ(encoded(f), bytes_of(mul_mod(a, b)));
  fe10::square(g, g);
  EXPECT_EQ(encoded(g), bytes_of(mul_mod(b, b)));
  fe10::invert(f, f);
  EXPECT_EQ(encoded(f), bytes_of(pow_mod(mul_mod(a, b), minus(P, num_from_small(2)))));
}

TEST(Field10, InvertIsThePowerPMinus2AndZeroForZero) {
  const Num p_minus_2 = minus(P, num_from_small(2));
  std::vector<std::array<std::uint8_t, 32>> inputs = edge_encodings();
  std::mt19937_64 rng(15);
  for (int i = 0; i < 20; ++i) inputs.push_back(random_encoding(rng));
  for (const auto& b : inputs) {
    fe10::Element h;
    fe10::invert(h, element_of(b.data()));
    EXPECT_EQ(encoded(h), bytes_of(pow_mod(reduce(num_from_bytes_255(b.data())), p_minus_2)))
        << test::hex_of(b.data(), 32);
  }
}

TEST(Field10, CswapFollowsTheMask) {
  std::mt19937_64 rng(16);
  const auto x = random_encoding(rng), y = random_encoding(rng);
  fe10::Element f0 = element_of(x.data()), g0 = element_of(y.data());
  f0.limb[3] = -f0.limb[3];  // a negative limb swaps whole
  fe10::Element f = f0, g = g0;
  fe10::cswap(f, g, 0);
  EXPECT_EQ(encoded(f), encoded(f0));
  EXPECT_EQ(encoded(g), encoded(g0));
  fe10::cswap(f, g, ~std::uint64_t{0});
  EXPECT_EQ(encoded(f), encoded(g0));
  EXPECT_EQ(encoded(g), encoded(f0));
}

}  // namespace
}  // namespace tamberlin
