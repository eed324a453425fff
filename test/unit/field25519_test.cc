#include "crypto/curve25519/field25519.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "field_reference.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using namespace test;

// The value an element stands for, whatever its limbs, reduced.
Num value_of(const fe::Element& e) {
  Num r{};
  for (int i = 4; i >= 0; --i) r = plus(shifted_left(r, 51), num_from_small(e.limb[i]));
  return reduce(r);
}

fe::Element element_of(const std::uint8_t b[32]) {
  fe::Element e;
  fe::from_bytes(e, b);
  return e;
}

std::array<std::uint8_t, 32> encoded(const fe::Element& e) {
  std::array<std::uint8_t, 32> b;
  fe::to_bytes(b.data(), e);
  return b;
}

bool carried(const fe::Element& e) {
  for (std::uint64_t l : e.limb)
    if (l >> 52) return false;
  return true;
}

bool below(const fe::Element& e, int bits) {
  for (std::uint64_t l : e.limb)
    if (l >> bits) return false;
  return true;
}

TEST(Field, EncodingDropsBit255AndReducesFully) {
  struct Case {
    std::array<std::uint8_t, 32> input;
    std::uint64_t expected;
  };
  auto p_plus = [](std::uint64_t k) { return bytes_of(plus(P, num_from_small(k))); };
  std::array<std::uint8_t, 32> all_ones;
  all_ones.fill(0xFF);
  const Case cases[] = {
      {p_plus(0), 0},
      {p_plus(1), 1},
      {p_plus(18), 18},
      {all_ones, 18},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encoded(element_of(c.input.data())), bytes_of(num_from_small(c.expected)))
        << test::hex_of(c.input.data(), 32);

  for (const auto& b : edge_encodings()) {
    const auto out = encoded(element_of(b.data()));
    EXPECT_EQ(out, bytes_of(reduce(num_from_bytes_255(b.data())))) << test::hex_of(b.data(), 32);
    EXPECT_TRUE(less(num_from_bytes(out.data()), P)) << test::hex_of(b.data(), 32);
  }
  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; ++i) {
    const auto b = random_encoding(rng);
    const auto out = encoded(element_of(b.data()));
    ASSERT_EQ(out, bytes_of(reduce(num_from_bytes_255(b.data())))) << test::hex_of(b.data(), 32);
  }
}

// Each operation against the reference, on every pair of edge values and on random pairs.
TEST(Field, OperationsMatchTheReference) {
  std::vector<std::array<std::uint8_t, 32>> inputs = edge_encodings();
  const std::size_t edges = inputs.size();
  std::mt19937_64 rng(2);
  for (int i = 0; i < 3000; ++i) inputs.push_back(random_encoding(rng));

  auto check_pair = [](const std::array<std::uint8_t, 32>& x, const std::array<std::uint8_t, 32>& y,
                       std::uint32_t small) {
    const fe::Element f = element_of(x.data()), g = element_of(y.data());
    const Num a = reduce(num_from_bytes_255(x.data())), b = reduce(num_from_bytes_255(y.data()));
    fe::Element h;
    fe::add(h, f, g);
    EXPECT_EQ(encoded(h), bytes_of(add_mod(a, b))) << "add";
    fe::sub(h, f, g);
    EXPECT_EQ(encoded(h), bytes_of(sub_mod(a, b))) << "sub";
    fe::mul(h, f, g);
    EXPECT_EQ(encoded(h), bytes_of(mul_mod(a, b))) << "mul";
    EXPECT_TRUE(carried(h));
    fe::square(h, f);
    EXPECT_EQ(encoded(h), bytes_of(mul_mod(a, a))) << "square";
    EXPECT_TRUE(carried(h));
    fe::mul_small(h, f, small);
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

// The bounds the header promises, pushed to their limits: add and sub on carried inputs with
// limbs up to 2^52 - 1, and mul, square, mul_small and to_bytes on limbs up to 2^54 - 1.
TEST(Field, WidestLimbsStayExact) {
  std::mt19937_64 rng(3);
  auto wide = [&](int bits, bool top) {
    fe::Element e;
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    for (auto& l : e.limb) l = top ? max - (rng() & 3) : rng() & max;
    return e;
  };
  const std::uint32_t smalls[] = {121665, 0xFFFFFFFF};
  for (int i = 0; i < 400; ++i) {
    const bool top = i % 2 == 0;
    const fe::Element c1 = wide(52, top), c2 = wide(52, top);
    const Num a = value_of(c1), b = value_of(c2);
    fe::Element h;
    fe::add(h, c1, c2);
    ASSERT_TRUE(below(h, 54));
    ASSERT_EQ(value_of(h), add_mod(a, b));
    fe::sub(h, c1, c2);
    ASSERT_TRUE(below(h, 54));
    ASSERT_EQ(value_of(h), sub_mod(a, b));

    const fe::Element w1 = wide(54, top), w2 = wide(54, top);
    const Num x = value_of(w1), y = value_of(w2);
    ASSERT_EQ(encoded(w1), bytes_of(x));
    fe::mul(h, w1, w2);
    ASSERT_TRUE(carried(h));
    ASSERT_EQ(value_of(h), mul_mod(x, y));
    fe::square(h, w1);
    ASSERT_TRUE(carried(h));
    ASSERT_EQ(value_of(h), mul_mod(x, x));
    fe::mul_small(h, w1, smalls[i % 2]);
    ASSERT_TRUE(carried(h));
    ASSERT_EQ(value_of(h), mul_mod(x, num_from_small(smalls[i % 2])));
  }
}

TEST(Field, OutputsMayAliasInputs) {
  std::mt19937_64 rng(4);
  const auto x = random_encoding(rng), y = random_encoding(rng);
  const Num a = reduce(num_from_bytes_255(x.data())), b = reduce(num_from_bytes_255(y.data()));
  fe::Element f = element_of(x.data()), g = element_of(y.data());
  fe::mul(f, f, g);
  EXPECT_EQ(encoded(f), bytes_of(mul_mod(a, b)));
  fe::square(g, g);
  EXPECT_EQ(encoded(g), bytes_of(mul_mod(b, b)));
  fe::mul(g, g, g);
  EXPECT_EQ(encoded(g), bytes_of(mul_mod(mul_mod(b, b), mul_mod(b, b))));
  fe::invert(f, f);
  EXPECT_EQ(encoded(f), bytes_of(pow_mod(mul_mod(a, b), minus(P, num_from_small(2)))));
}

TEST(Field, InvertIsThePowerPMinus2) {
  const Num p_minus_2 = minus(P, num_from_small(2));
  std::vector<std::array<std::uint8_t, 32>> inputs = edge_encodings();
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20; ++i) inputs.push_back(random_encoding(rng));
  for (const auto& b : inputs) {
    fe::Element h;
    fe::invert(h, element_of(b.data()));
    EXPECT_EQ(encoded(h), bytes_of(pow_mod(reduce(num_from_bytes_255(b.data())), p_minus_2)))
        << test::hex_of(b.data(), 32);
  }
}

TEST(Field, InvertGivesTheInverseAndZeroForZero) {
  const std::array<std::uint8_t, 32> zero{}, one = bytes_of(Num{1});
  fe::Element h;
  fe::invert(h, element_of(zero.data()));
  EXPECT_EQ(encoded(h), zero);
  const auto p_bytes = bytes_of(P);  // zero, not in canonical form
  fe::invert(h, element_of(p_bytes.data()));
  EXPECT_EQ(encoded(h), zero);

  std::mt19937_64 rng(6);
  for (int i = 0; i < 1000; ++i) {
    const auto b = random_encoding(rng);
    const fe::Element f = element_of(b.data());
    fe::Element inv, product;
    fe::invert(inv, f);
    fe::mul(product, inv, f);
    const bool is_zero = reduce(num_from_bytes_255(b.data())) == Num{};
    ASSERT_EQ(encoded(product), is_zero ? zero : one) << test::hex_of(b.data(), 32);
  }
}

TEST(Field, CswapFollowsTheMask) {
  std::mt19937_64 rng(7);
  const auto x = random_encoding(rng), y = random_encoding(rng);
  const fe::Element f0 = element_of(x.data()), g0 = element_of(y.data());
  fe::Element f = f0, g = g0;
  fe::cswap(f, g, 0);
  EXPECT_EQ(encoded(f), encoded(f0));
  EXPECT_EQ(encoded(g), encoded(g0));
  fe::cswap(f, g, ~std::uint64_t{0});
  EXPECT_EQ(encoded(f), encoded(g0));
  EXPECT_EQ(encoded(g), encoded(f0));
}

}  // namespace
}  // namespace tamberlin
