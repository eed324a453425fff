// The four-limb MULX/ADCX/ADOX field against the slow reference. Its elements are any 256-bit
// value, so the edge cases are values around p, 2p and 2^256 where the 38-folds and the final
// reduction change course, not only byte encodings.
#include "crypto/curve25519/field25519_adx.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "crypto/curve25519/curve25519.h"
#include "field_reference.h"
#include "impls.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using namespace test;
using fe_adx::Element;

// The field of the adx curve implementation, skipped (or failed) with it.
class FieldAdx : public ::testing::Test {
 protected:
  void SetUp() override { skip_unless_processor_runs(CURVE_ADX.name); }
};

// The 256-bit value of the limbs, unreduced.
Num raw_value(const Element& e) {
  Num r{};
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = static_cast<std::uint32_t>(e.limb[i]);
    r[2 * i + 1] = static_cast<std::uint32_t>(e.limb[i] >> 32);
  }
  return r;
}

Num value_of(const Element& e) { return reduce(raw_value(e)); }

Element element_of(const Num& n) {  // n < 2^256
  Element e;
  for (int i = 0; i < 4; ++i) e.limb[i] = std::uint64_t{n[2 * i]} | std::uint64_t{n[2 * i + 1]} << 32;
  return e;
}

std::array<std::uint8_t, 32> encoded(const Element& e) {
  std::array<std::uint8_t, 32> b;
  fe_adx::to_bytes(b.data(), e);
  return b;
}

std::string hex_of_num(const Num& n) { return hex_of(bytes_of(n).data(), 32); }

const Num ONE{1};
const Num TWO_256 = shifted_left(ONE, 256);
const Num TWO_P = plus(P, P);  // 2^256 - 38, the largest multiple of p below 2^256

// Values where the folds, the final reduction and the limb carries change course.
std::vector<Num> edge_values() {
  std::vector<Num> out;
  for (std::uint64_t k : {0, 1, 2, 18, 19, 20, 37, 38, 39}) out.push_back(num_from_small(k));
  for (std::uint64_t k : {1, 2}) out.push_back(minus(P, num_from_small(k)));
  for (std::uint64_t k : {0, 1, 18, 19, 20}) out.push_back(plus(P, num_from_small(k)));  // to 2^255 + 1
  out.push_back(minus(TWO_P, ONE));
  for (std::uint64_t k : {0, 1, 2, 36, 37}) out.push_back(plus(TWO_P, num_from_small(k)));  // to 2^256 - 1
  for (int shift : {64, 128, 192, 255}) {
    out.push_back(shifted_left(ONE, shift));
    out.push_back(minus(shifted_left(ONE, shift), ONE));
  }
  out.push_back(minus(TWO_256, shifted_left(ONE, 192)));  // top limb all ones, the rest zero
  return out;
}

// Full-width values, with whole limbs of zeros or ones now and then so that carries run far.
Num random_value(std::mt19937_64& rng) {
  Element e;
  for (auto& l : e.limb) {
    const std::uint64_t pick = rng() % 8;
    l = pick == 0 ? 0 : pick == 1 ? ~std::uint64_t{0} : rng();
  }
  return raw_value(e);
}

TEST_F(FieldAdx, FromBytesDropsBit255AndKeepsTheRest) {
  std::vector<std::array<std::uint8_t, 32>> inputs = edge_encodings();
  std::mt19937_64 rng(31);
  for (int i = 0; i < 500; ++i) inputs.push_back(random_encoding(rng));
  for (const auto& b : inputs) {
    Element e;
    fe_adx::from_bytes(e, b.data());
    EXPECT_EQ(raw_value(e), num_from_bytes_255(b.data())) << hex_of(b.data(), 32);
  }
}

// Every limb value, not only those from_bytes gives, must come out fully reduced.
TEST_F(FieldAdx, ToBytesReducesEveryValueFully) {
  std::vector<Num> values = edge_values();
  std::mt19937_64 rng(32);
  for (int i = 0; i < 2000; ++i) values.push_back(random_value(rng));
  for (const Num& v : values) {
    const auto out = encoded(element_of(v));
    EXPECT_EQ(out, bytes_of(reduce(v))) << hex_of_num(v);
    EXPECT_TRUE(less(num_from_bytes(out.data()), P)) << hex_of_num(v);
  }
}

bool check_operations(const Num& x, const Num& y, std::uint32_t small) {
  const Element f = element_of(x), g = element_of(y);
  const Num a = reduce(x), b = reduce(y);
  Element h, d;
  fe_adx::add(h, f, g);
  EXPECT_EQ(value_of(h), add_mod(a, b)) << "add";
  fe_adx::sub(h, f, g);
  EXPECT_EQ(value_of(h), sub_mod(a, b)) << "sub";
  fe_adx::add_sub(h, d, f, g);
  EXPECT_EQ(value_of(h), add_mod(a, b)) << "add_sub, sum";
  EXPECT_EQ(value_of(d), sub_mod(a, b)) << "add_sub, difference";
  fe_adx::mul(h, f, g);
  EXPECT_EQ(value_of(h), mul_mod(a, b)) << "mul";
  fe_adx::square(h, f);
  EXPECT_EQ(value_of(h), mul_mod(a, a)) << "square";
  fe_adx::mul_small(h, f, small);
  EXPECT_EQ(value_of(h), mul_mod(a, num_from_small(small))) << "mul_small " << small;
  fe_adx::mul_small_add(h, f, small, g);
  EXPECT_EQ(value_of(h), add_mod(mul_mod(a, num_from_small(small)), b)) << "mul_small_add " << small;
  // The reduced forms only on what products give, as in the ladder.
  Element pf, pg;
  fe_adx::mul(pf, f, g);
  fe_adx::square(pg, g);
  const Num pa = value_of(pf), pb = value_of(pg);
  fe_adx::add_sub_reduced(h, d, pf, pg);
  EXPECT_EQ(value_of(h), add_mod(pa, pb)) << "add_sub_reduced, sum";
  EXPECT_EQ(value_of(d), sub_mod(pa, pb)) << "add_sub_reduced, difference";
  fe_adx::sub_reduced(h, pf, pg);
  EXPECT_EQ(value_of(h), sub_mod(pa, pb)) << "sub_reduced";
  return !testing::Test::HasFailure();
}

TEST_F(FieldAdx, OperationsMatchTheReference) {
  const std::vector<Num> edges = edge_values();
  for (const Num& x : edges)
    for (const Num& y : edges)
      ASSERT_TRUE(check_operations(x, y, 121665)) << hex_of_num(x) << " " << hex_of_num(y);
  std::mt19937_64 rng(33);
  for (int i = 0; i < 3000; ++i) {
    const Num x = random_value(rng), y = random_value(rng);
    const std::uint32_t small = i % 3 == 0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(rng());
    ASSERT_TRUE(check_operations(x, y, small)) << hex_of_num(x) << " " << hex_of_num(y);
  }
}

// The reduced add_sub and sub at the ends of the range they take, below 2^255 + 2^38: the sum
// of the largest wraps, and a difference from 0 borrows by the most.
TEST_F(FieldAdx, ReducedFormsCoverTheirRange) {
  const Num top = minus(plus(shifted_left(ONE, 255), shifted_left(ONE, 38)), ONE);
  std::vector<Num> values;
  for (std::uint64_t k : {0, 1, 37, 38, 39}) values.push_back(num_from_small(k));
  for (std::uint64_t k : {0, 1, 19}) values.push_back(minus(P, num_from_small(k)));
  values.push_back(minus(shifted_left(ONE, 255), ONE));
  values.push_back(top);
  values.push_back(minus(top, num_from_small(38)));
  ASSERT_FALSE(less(plus(top, top), TWO_256));  // the sum really wraps
  for (const Num& x : values)
    for (const Num& y : values) {
      Element s, d;
      fe_adx::add_sub_reduced(s, d, element_of(x), element_of(y));
      EXPECT_EQ(value_of(s), add_mod(reduce(x), reduce(y))) << hex_of_num(x) << " " << hex_of_num(y);
      EXPECT_EQ(value_of(d), sub_mod(reduce(x), reduce(y))) << hex_of_num(x) << " " << hex_of_num(y);
      fe_adx::sub_reduced(d, element_of(x), element_of(y));
      EXPECT_EQ(value_of(d), sub_mod(reduce(x), reduce(y))) << hex_of_num(x) << " " << hex_of_num(y);
    }
}

// The 512-bit product's low half plus 38 times its high half, as a number below 2^262.
Num folded_product(const Num& a, const Num& b) {
  std::array<std::uint64_t, 16> wide{};
  for (int i = 0; i < 8; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 8; ++j) {
      const std::uint64_t t = std::uint64_t{a[i]} * b[j] + wide[i + j] + carry;
      wide[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    wide[i + 8] = carry;
  }
  Num low{}, high{};
  for (int i = 0; i < 8; ++i) {
    low[i] = static_cast<std::uint32_t>(wide[i]);
    high[i] = static_cast<std::uint32_t>(wide[i + 8]);
  }
  Num sum = low;
  for (int i = 0; i < 38; ++i) sum = plus(sum, high);
  return sum;
}

// The carries a random input reaches with probability near 2^-60 or below: a second carry in
// add, a second borrow in sub, a folded product of mul, square and mul_small whose top word's
// 38-fold would carry out of 2^256 (the largest top words their final fold from bit 255 takes),
// and a carry into the top word from the high halves of the 38-folds. Each case checks that it
// really takes its path before checking the result.
TEST_F(FieldAdx, RareFoldsAreExact) {
  const Num max = minus(TWO_256, ONE);
  const Num n38 = num_from_small(38);
  // folded = t * 2^256 + r, t below 2^6; the fold adds 38 * t to r.
  const auto top_fold_carries = [&](const Num& folded) {
    Num r = folded, fold{};
    r[8] = 0;
    for (std::uint32_t i = 0; i < folded[8]; ++i) fold = plus(fold, n38);
    return !less(plus(r, fold), TWO_256);
  };
  Element h;

  // add: (2^256 - 1) + (2^256 - 1) carries, and adding the 38 carries again.
  ASSERT_FALSE(less(plus(minus(plus(max, max), TWO_256), n38), TWO_256));
  fe_adx::add(h, element_of(max), element_of(max));
  EXPECT_EQ(value_of(h), add_mod(reduce(max), reduce(max)));
  // sub: x - (2^256 - 1) borrows, leaving x + 1, and taking the 38 off borrows again below
  // x = 37; x = 37 is the case just short of it.
  for (std::uint64_t x : {0, 36, 37}) {
    fe_adx::sub(h, element_of(num_from_small(x)), element_of(max));
    EXPECT_EQ(value_of(h), sub_mod(num_from_small(x), reduce(max))) << x;
  }

  // mul and square of 2^256 - 1: the folded product is 37 * 2^256 + 2^256 - 75.
  ASSERT_TRUE(top_fold_carries(folded_product(max, max)));
  fe_adx::mul(h, element_of(max), element_of(max));
  EXPECT_EQ(value_of(h), mul_mod(reduce(max), reduce(max)));
  fe_adx::square(h, element_of(max));
  EXPECT_EQ(value_of(h), mul_mod(reduce(max), reduce(max)));

  // mul of 2^256 - 1 by b = (2^256 + 38 - j) / 37: the folded product is 2^256 + 37b - 38,
  // one 2^256 and 2^256 - j, so the fold carries for any j up to 38.
  int found = 0;
  for (std::uint64_t j = 1; j <= 38; ++j) {
    Num n = plus(TWO_256, minus(num_from_small(38), num_from_small(j)));
    Num q{};
    std::uint64_t rem = 0;
    for (int i = 8; i >= 0; --i) {
      const std::uint64_t cur = rem << 32 | n[i];
      q[i] = static_cast<std::uint32_t>(cur / 37);
      rem = cur % 37;
    }
    if (rem != 0) continue;
    ++found;
    ASSERT_TRUE(top_fold_carries(folded_product(max, q))) << j;
    fe_adx::mul(h, element_of(max), element_of(q));
    EXPECT_EQ(value_of(h), mul_mod(reduce(max), reduce(q))) << hex_of_num(q);
    fe_adx::mul(h, element_of(q), element_of(max));
    EXPECT_EQ(value_of(h), mul_mod(reduce(max), reduce(q))) << hex_of_num(q);
  }
  EXPECT_GE(found, 1);

  // mul and square of a = (m + 1) * 2^192: the product is (m + 1)^2 * 2^384, so columns 6 and
  // 7 are the halves of (m + 1)^2 and the rest are zero. With m + 1 = ceil(sqrt(c7 * 2^64)) for
  // a c7 where 38 * c7 ends just below 2^64, adding the high half of 38 * (column 6) to the low
  // half of 38 * (column 7) overflows, and that carry belongs in the top word.
  using u128 = unsigned __int128;
  std::uint64_t inverse19 = 19;  // modulo 2^64, by Newton's iteration
  for (int i = 0; i < 6; ++i) inverse19 *= 2 - 19 * inverse19;
  int reached = 0;
  for (std::uint64_t k = 1; k <= 8 && reached == 0; ++k) {
    // 38 * c7 = 2^64 - 2k (mod 2^64): 19 * c7 = 2^63 - k (mod 2^63), two solutions below 2^64.
    const std::uint64_t base = ((std::uint64_t{1} << 63) - k) * inverse19 & ~(std::uint64_t{1} << 63);
    for (std::uint64_t c7 : {base, base | std::uint64_t{1} << 63}) {
      const u128 target = u128{c7} << 64;
      std::uint64_t root = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(target)));
      while (u128{root} * root > target) --root;
      while (u128{root + 1} * (root + 1) <= target) ++root;
      const std::uint64_t m1 = root + 1;  // (m1)^2 lies strictly between c7 * 2^64 and (c7 + 1) * 2^64
      const u128 square_m1 = u128{m1} * m1;
      if (static_cast<std::uint64_t>(square_m1 >> 64) != c7) continue;
      const std::uint64_t c6 = static_cast<std::uint64_t>(square_m1);
      const u128 low7 = static_cast<std::uint64_t>(u128{38} * c7);
      if (low7 + ((u128{38} * c6) >> 64) < (u128{1} << 64)) continue;
      ++reached;
      const Element a = {{0, 0, 0, m1}};
      const Num v = raw_value(a);
      fe_adx::mul(h, a, a);
      EXPECT_EQ(value_of(h), mul_mod(reduce(v), reduce(v))) << hex_of_num(v);
      fe_adx::square(h, a);
      EXPECT_EQ(value_of(h), mul_mod(reduce(v), reduce(v))) << hex_of_num(v);
    }
  }
  EXPECT_GE(reached, 1);

  // mul_small: (2^256 - 1) * c leaves c - 1 on top, whose 38-fold carries out of 2^256 - c.
  for (std::uint32_t c : {121665u, 0xFFFFFFFFu}) {
    fe_adx::mul_small(h, element_of(max), c);
    EXPECT_EQ(value_of(h), mul_mod(reduce(max), num_from_small(c))) << c;
    // With the added term at its largest too, the top word reaches c and still folds once.
    fe_adx::mul_small_add(h, element_of(max), c, element_of(max));
    EXPECT_EQ(value_of(h), add_mod(mul_mod(reduce(max), num_from_small(c)), reduce(max))) << c;
  }
}

TEST_F(FieldAdx, InvertIsThePowerPMinus2) {
  const Num p_minus_2 = minus(P, num_from_small(2));
  std::vector<Num> inputs = edge_values();
  std::mt19937_64 rng(34);
  for (int i = 0; i < 20; ++i) inputs.push_back(random_value(rng));
  for (const Num& v : inputs) {
    Element h;
    fe_adx::invert(h, element_of(v));
    EXPECT_EQ(value_of(h), pow_mod(reduce(v), p_minus_2)) << hex_of_num(v);
  }
}

TEST_F(FieldAdx, InvertGivesTheInverseAndZeroForZero) {
  // 0, p and 2p all stand for zero.
  for (const Num& zero : {Num{}, P, TWO_P}) {
    Element h;
    fe_adx::invert(h, element_of(zero));
    EXPECT_EQ(value_of(h), Num{}) << hex_of_num(zero);
  }
  std::mt19937_64 rng(35);
  for (int i = 0; i < 500; ++i) {
    const Num v = random_value(rng);
    const Element f = element_of(v);
    Element inv, product;
    fe_adx::invert(inv, f);
    fe_adx::mul(product, inv, f);
    ASSERT_EQ(encoded(product), bytes_of(reduce(v) == Num{} ? Num{} : ONE)) << hex_of_num(v);
  }
}

TEST_F(FieldAdx, OutputsMayAliasInputs) {
  std::mt19937_64 rng(36);
  const Num x = random_value(rng), y = random_value(rng);
  const Num a = reduce(x), b = reduce(y);
  Element f = element_of(x), g = element_of(y), h;
  fe_adx::mul(f, f, g);
  EXPECT_EQ(value_of(f), mul_mod(a, b));
  f = element_of(x);
  fe_adx::mul(g, f, g);
  EXPECT_EQ(value_of(g), mul_mod(a, b));
  g = element_of(y);
  fe_adx::square(f, f);
  EXPECT_EQ(value_of(f), mul_mod(a, a));
  f = element_of(x);
  fe_adx::add(f, f, f);
  EXPECT_EQ(value_of(f), add_mod(a, a));
  f = element_of(x);
  fe_adx::sub(g, f, g);
  EXPECT_EQ(value_of(g), sub_mod(a, b));
  g = element_of(y);
  fe_adx::sub(f, f, f);
  EXPECT_EQ(value_of(f), Num{});
  f = element_of(x);
  fe_adx::mul_small(f, f, 121665);
  EXPECT_EQ(value_of(f), mul_mod(a, num_from_small(121665)));
  f = element_of(x);
  fe_adx::invert(f, f);
  fe_adx::mul(h, f, element_of(x));
  EXPECT_EQ(value_of(h), a == Num{} ? Num{} : ONE);
}

TEST_F(FieldAdx, CswapFollowsTheMask) {
  std::mt19937_64 rng(37);
  const Num x = random_value(rng), y = random_value(rng);
  Element f = element_of(x), g = element_of(y);
  fe_adx::cswap(f, g, 0);
  EXPECT_EQ(raw_value(f), x);
  EXPECT_EQ(raw_value(g), y);
  fe_adx::cswap(f, g, ~std::uint64_t{0});
  EXPECT_EQ(raw_value(f), y);
  EXPECT_EQ(raw_value(g), x);
}

}  // namespace
}  // namespace tamberlin
