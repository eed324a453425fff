#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crypto/ghash/ghash.h"

namespace tamberlin {
namespace {

using Block = std::array<std::uint8_t, 16>;

// ghash_soft, ghash_soft32 and ghash_soft32x4: three ways to the same products, each tested in full.
// Each with the key setup it is used with.
using GhashFn = void (*)(const GhashSoftKey&, std::uint8_t*, const std::uint8_t*, std::size_t);
using InitFn = void (*)(GhashSoftKey&, const std::uint8_t*);
struct Multiplier {
  const char* name;
  GhashFn ghash;
  InitFn init;
};
void PrintTo(const Multiplier& m, std::ostream* os) { *os << m.name; }
const Multiplier MULTIPLIERS[] = {{"mul64", ghash_soft, ghash_soft_init},
                                  {"mul32", ghash_soft32, ghash_soft_init},
                                  {"mul32x4", ghash_soft32x4, ghash_soft32x4_init}};

class GhashSoft : public ::testing::TestWithParam<Multiplier> {
 protected:
  const Multiplier& multiplier() const { return GetParam(); }
};

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

Block block_hex(std::string_view hex) {
  Block b{};
  std::vector<std::uint8_t> v = from_hex(hex);
  std::memcpy(b.data(), v.data(), 16);
  return b;
}

// The standard's multiplication, one bit of x at a time; x^0 is the top bit of byte 0.
Block slow_mul(const Block& x, const Block& y) {
  Block z{}, v = y;
  for (int i = 0; i < 128; ++i) {
    if ((x[i / 8] >> (7 - i % 8)) & 1) {
      for (int j = 0; j < 16; ++j) z[j] ^= v[j];
    }
    const bool carry = v[15] & 1;
    for (int j = 15; j > 0; --j) v[j] = static_cast<std::uint8_t>((v[j] >> 1) | (v[j - 1] << 7));
    v[0] >>= 1;
    if (carry) v[0] ^= 0xE1;
  }
  return z;
}

// a * b through the GHASH entry point: one block from a zero accumulator.
Block mul(const Multiplier& m, const Block& a, const Block& b) {
  GhashSoftKey key;
  m.init(key, b.data());
  Block y{};
  m.ghash(key, y.data(), a.data(), 16);
  return y;
}

Block add(const Block& a, const Block& b) {
  Block r;
  for (int i = 0; i < 16; ++i) r[i] = a[i] ^ b[i];
  return r;
}

Block random_block(std::mt19937_64& rng) {
  Block b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// GHASH(H, A, C) as GCM defines it: A and C zero-padded, then their bit lengths.
Block ghash_of(const Multiplier& m, const Block& h, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& c) {
  std::vector<std::uint8_t> data(a);
  data.resize((a.size() + 15) / 16 * 16);
  data.insert(data.end(), c.begin(), c.end());
  data.resize(data.size() + (16 - c.size() % 16) % 16);
  for (std::uint64_t bits : {std::uint64_t{a.size()} * 8, std::uint64_t{c.size()} * 8}) {
    for (int i = 7; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  GhashSoftKey key;
  m.init(key, h.data());
  Block y{};
  m.ghash(key, y.data(), data.data(), data.size());
  return y;
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 to 16 (AES-256).
TEST_P(GhashSoft, MatchesGcmPaperTestCases) {
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  const struct {
    const char* name;
    std::string h, a, c, ghash;
  } cases[] = {
      {"13", "dc95c078a2408989ad48a21492842087", "", "", "00000000000000000000000000000000"},
      {"14", "dc95c078a2408989ad48a21492842087", "", "cea7403d4d606b6e074ec5d3baf39d18",
       "83de425c5edc5d498f382c441041ca92"},
      {"15", "acbef20579b4b8ebce889bac8732dad7", "", c15, "4db870d37cb75fcb46097c36230d1612"},
      {"16", "acbef20579b4b8ebce889bac8732dad7", "feedfacedeadbeeffeedfacedeadbeefabaddad2", c15.substr(0, 120),
       "8bd0c4d8aacd391e67cca447e8c38f65"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ghash_of(multiplier(), block_hex(tc.h), from_hex(tc.a), from_hex(tc.c)), block_hex(tc.ghash)) << "case " << tc.name;
  }
}

// Products where the reduction works hardest: top-degree terms, all ones, the field's 1 and x.
TEST_P(GhashSoft, EdgeProductsMatchTheBitwiseMultiply) {
  const Block values[] = {
      block_hex("80000000000000000000000000000000"),  // 1
      block_hex("40000000000000000000000000000000"),  // x
      block_hex("00000000000000000000000000000001"),  // x^127
      block_hex("00000000000000000000000000000003"),  // x^126 + x^127
      block_hex("000000000000000000000000000000ff"),
      block_hex("00000000000000010000000000000000"),  // x^63
      block_hex("00000000000000008000000000000000"),  // x^64
      block_hex("ffffffffffffffffffffffffffffffff"),
      block_hex("e1000000000000000000000000000000"),
      block_hex("0123456789abcdeffedcba9876543210"),
  };
  for (const Block& a : values) {
    for (const Block& b : values) ASSERT_EQ(mul(multiplier(), a, b), slow_mul(a, b));
  }
}

TEST_P(GhashSoft, RandomProductsObeyFieldLawsAndTheBitwiseMultiply) {
  std::mt19937_64 rng(128);
  for (int n = 0; n < 500; ++n) {
    const Block a = random_block(rng), b = random_block(rng), c = random_block(rng);
    const Multiplier& g = multiplier();
    const Block ab = mul(g, a, b);
    ASSERT_EQ(ab, slow_mul(a, b));
    ASSERT_EQ(ab, mul(g, b, a));
    ASSERT_EQ(mul(g, ab, c), mul(g, a, mul(g, b, c)));
    ASSERT_EQ(mul(g, a, add(b, c)), add(ab, mul(g, a, c)));
  }
}

// Several blocks in one call give the same as one multiply per block, from any starting y, for
// every count of blocks around the four-block groups and their tail (a lone tail, a group and a
// tail of each length, two groups), around the sixteen-block passes (one or two, then up to
// three groups and a tail), and with H and y at the extremes where lanes could mix.
TEST_P(GhashSoft, LongInputChainsBlocks) {
  std::mt19937_64 rng(7);
  const Block ones = block_hex("ffffffffffffffffffffffffffffffff");
  for (int key = 0; key < 3; ++key) {
    const Block h = key == 0 ? ones : random_block(rng);
    GhashSoftKey k;
    multiplier().init(k, h.data());
    for (std::size_t blocks : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15, 16, 17, 20, 23, 28, 31, 32, 33, 47, 48}) {
      std::vector<std::uint8_t> data(16 * blocks);
      for (auto& x : data) x = key == 0 ? 0xff : static_cast<std::uint8_t>(rng());
      const Block start = key == 0 ? ones : random_block(rng);
      Block y = start, chained = start;
      multiplier().ghash(k, y.data(), data.data(), data.size());
      for (std::size_t off = 0; off < data.size(); off += 16) {
        Block x;
        std::memcpy(x.data(), data.data() + off, 16);
        chained = slow_mul(add(chained, x), h);
      }
      ASSERT_EQ(y, chained) << blocks << " blocks, key " << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Multipliers, GhashSoft, ::testing::ValuesIn(MULTIPLIERS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlin
