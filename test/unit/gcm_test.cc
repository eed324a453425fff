// AES-256-GCM on every registered implementation, skipped where this processor lacks one: known
// answers, a bitwise GHASH and a block-by-block counter mode as independent references, and
// byte-for-byte agreement with the portable one at every length around the unrolled widths.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/gcm/gcm.h"
#include "impls.h"
#include "key_hex.h"

namespace tamberlin {
namespace {

using test::bytes_from_hex;
using test::hex_of;
using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(std::string_view hex) {
  Bytes b(hex.size() / 2);
  bytes_from_hex(hex, b.data(), b.size());
  return b;
}

Key random_key(std::mt19937_64& rng) {
  Key k;
  for (auto& b : k.bytes) b = static_cast<std::uint8_t>(rng());
  return k;
}

void fill_random(std::mt19937_64& rng, std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng());
}

// A random key, nonce and plaintext of `length` bytes.
struct Message {
  Key key;
  std::uint8_t nonce[NONCE_LEN];
  Bytes pt;
};

Message random_message(std::mt19937_64& rng, std::size_t length) {
  Message m{random_key(rng), {}, Bytes(length)};
  fill_random(rng, m.nonce, NONCE_LEN);
  fill_random(rng, m.pt.data(), length);
  return m;
}

// Every test runs on each registered implementation, called directly rather than through the
// choice made for this processor.
using GcmImplTest = test::EveryImpl<GcmImpl>;

TEST_P(GcmImplTest, EncryptBlockMatchesFips197) {
  // FIPS 197 appendix C.3.
  const Key key = test::key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  GcmState state;
  impl().init(state, key.bytes);
  const Bytes in = from_hex("00112233445566778899aabbccddeeff");
  std::uint8_t out[16];
  impl().encrypt_block(state, in.data(), out);
  EXPECT_EQ(hex_of(out, 16), "8ea2b7ca516745bfeafc49904b496089");
}

struct KnownAnswer {
  const char* what;
  const char* key;
  const char* nonce;
  std::string plaintext;
  std::string ciphertext;  // empty when only the tag is given
  const char* tag;
};

std::string pattern_hex(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(i * 131 + 7);
    s += hex_of(&b, 1);
  }
  return s;
}

const std::string TC15_P =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const std::string TC15_C =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
constexpr const char* TC15_K = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";

const KnownAnswer KNOWN_ANSWERS[] = {
    // McGrew and Viega, "The Galois/Counter Mode of Operation", AES-256 test cases 13 to 15.
    {"test case 13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"test case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"test case 15", TC15_K, "cafebabefacedbaddecaf888", TC15_P, TC15_C, "b094dac5d93471bdec1a502270e3cc6c"},
    // Test case 16's 60-byte plaintext without its associated data: its published ciphertext,
    // and the tag an independent AES-GCM implementation gives with empty associated data.
    {"test case 16 without AAD", TC15_K, "cafebabefacedbaddecaf888", TC15_P.substr(0, 120), TC15_C.substr(0, 120),
     "eb9f796c8d356fc31a8433884b696f4f"},
    // 4133 bytes (258 blocks and 5): past every unrolled width. Tag from an independent
    // implementation; it covers every ciphertext byte.
    {"4133-byte pattern", "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186", "056acf3499fe63c82d92f75c",
     pattern_hex(4133), "", "19106c2f99e2dbfb21d1153aae3aacf5"},
};

TEST_P(GcmImplTest, KnownAnswers) {
  for (const KnownAnswer& v : KNOWN_ANSWERS) {
    SCOPED_TRACE(v.what);
    const Key key = test::key_from_hex(v.key);
    const Bytes nonce = from_hex(v.nonce), pt = from_hex(v.plaintext);
    const Gcm gcm(key, impl());
    Bytes ct(pt.size());
    std::uint8_t tag[TAG_LEN], expected[TAG_LEN];
    gcm.seal(nonce.data(), pt.data(), ct.data(), pt.size(), tag);
    if (!v.ciphertext.empty()) {
      EXPECT_EQ(hex_of(ct.data(), ct.size()), v.ciphertext);
    }
    EXPECT_EQ(hex_of(tag, TAG_LEN), v.tag);
    gcm.tag(nonce.data(), ct.data(), ct.size(), expected);
    EXPECT_EQ(hex_of(expected, TAG_LEN), v.tag);
    Bytes back(ct.size());
    gcm.decrypt(nonce.data(), ct.data(), back.data(), ct.size());
    EXPECT_EQ(back, pt);
  }
}

// GHASH one bit at a time, as the standard's multiplication algorithm reads.
void gf_multiply(std::uint8_t x[16], const std::uint8_t y[16]) {
  std::uint8_t z[16] = {}, v[16];
  std::memcpy(v, y, 16);
  for (int i = 0; i < 128; ++i) {
    if ((x[i / 8] >> (7 - i % 8)) & 1) {
      for (int j = 0; j < 16; ++j) z[j] ^= v[j];
    }
    const bool lsb = v[15] & 1;
    for (int j = 15; j > 0; --j) v[j] = static_cast<std::uint8_t>(v[j] >> 1 | v[j - 1] << 7);
    v[0] >>= 1;
    if (lsb) v[0] ^= 0xE1;
  }
  std::memcpy(x, z, 16);
}

TEST_P(GcmImplTest, GhashMatchesBitwiseReferenceAtEveryBlockCount) {
  std::mt19937_64 rng(1);
  const Key key = random_key(rng);
  GcmState state;
  impl().init(state, key.bytes);
  std::uint8_t h[16] = {};
  impl().encrypt_block(state, h, h);
  Bytes buf(50 * 16 + 3);
  fill_random(rng, buf.data(), buf.size());
  for (std::size_t blocks = 0; blocks <= 50; ++blocks) {
    SCOPED_TRACE(blocks);
    const std::uint8_t* data = buf.data() + blocks % 4;  // unaligned starts too
    std::uint8_t y[16], expected[16];
    fill_random(rng, y, 16);
    std::memcpy(expected, y, 16);
    for (std::size_t b = 0; b < blocks; ++b) {
      for (int j = 0; j < 16; ++j) expected[j] ^= data[16 * b + j];
      gf_multiply(expected, h);
    }
    impl().ghash(state, y, data, blocks * 16);
    EXPECT_EQ(hex_of(y, 16), hex_of(expected, 16));
  }
}

// Counter mode rebuilt from encrypt_block and an explicit 32-bit increment. The nonce part is
// all ones, so a carry out of the counter into it would show. The fused seal, where there is one,
// steps its own counter from one chunk to the next: it must give the same bytes and hash them,
// also where the counter wraps at a chunk's start (0xFFFFFF80 with 2 KiB chunks). The kernels
// take whole blocks: three chunks and seven blocks, which the short runs take four, two and one
// at a time.
TEST_P(GcmImplTest, CtrStepsOnlyTheLow32BitsAndWraps) {
  std::mt19937_64 rng(2);
  const Key key = random_key(rng);
  GcmState state;
  impl().init(state, key.bytes);
  const std::size_t length = 3 * 2048 + 7 * 16;
  Bytes in(length);
  fill_random(rng, in.data(), length);
  for (std::uint32_t start : {0xFFFFFFF5u, 0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFBu, 0xFFFFFF80u,
                              0xFFFFFF7Fu, 0xFFFFFF01u}) {
    SCOPED_TRACE(start);
    std::uint8_t counter[16];
    std::memset(counter, 0xFF, 12);
    for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<std::uint8_t>(start >> (24 - 8 * i));
    Bytes expected(length);
    for (std::size_t b = 0; b * 16 < length; ++b) {
      std::uint8_t block[16], ks[16];
      std::memcpy(block, counter, 12);
      const std::uint32_t c = start + static_cast<std::uint32_t>(b);
      for (int i = 0; i < 4; ++i) block[12 + i] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
      impl().encrypt_block(state, block, ks);
      for (std::size_t j = 0; j < 16; ++j) expected[16 * b + j] = in[16 * b + j] ^ ks[j];
    }
    Bytes out(length);
    impl().ctr(state, counter, in.data(), out.data(), length);
    EXPECT_EQ(hex_of(out.data(), length), hex_of(expected.data(), length));
    if (impl().seal == nullptr) continue;
    // The fused kernel takes whole batches.
    const std::size_t fused = length - length % impl().batch;
    std::uint8_t y_expected[16] = {}, y[16] = {};
    impl().ghash(state, y_expected, expected.data(), fused);
    Bytes sealed(fused);
    impl().seal(state, counter, in.data(), sealed.data(), y, fused);
    EXPECT_EQ(hex_of(sealed.data(), fused), hex_of(expected.data(), fused));
    EXPECT_EQ(hex_of(y, 16), hex_of(y_expected, 16));
  }
}

TEST_P(GcmImplTest, SealInPlaceTagAndDecryptAgree) {
  std::mt19937_64 rng(3);
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 257u, 4095u}) {
    SCOPED_TRACE(length);
    const Message m = random_message(rng, length);
    const auto& nonce = m.nonce;
    const Bytes& pt = m.pt;
    const Gcm gcm(m.key, impl());
    Bytes ct(length);
    std::uint8_t tag[TAG_LEN], tag_in_place[TAG_LEN], expected[TAG_LEN];
    gcm.seal(nonce, pt.data(), ct.data(), length, tag);
    Bytes buf = pt;
    gcm.seal(nonce, buf.data(), buf.data(), length, tag_in_place);
    EXPECT_EQ(buf, ct);
    EXPECT_EQ(hex_of(tag_in_place, TAG_LEN), hex_of(tag, TAG_LEN));
    gcm.tag(nonce, ct.data(), length, expected);
    EXPECT_EQ(hex_of(expected, TAG_LEN), hex_of(tag, TAG_LEN));
    gcm.decrypt(nonce, buf.data(), buf.data(), length);
    EXPECT_EQ(buf, pt);
    if (length > 0) {
      ct[length / 2] ^= 0x01;
      gcm.tag(nonce, ct.data(), length, expected);
      EXPECT_NE(hex_of(expected, TAG_LEN), hex_of(tag, TAG_LEN));
    }
  }
}

// A random key, nonce and text of `length` bytes, sealed in one call: the bytes and tag that
// the other ways of running the same message must give.
struct SealedMessage {
  Key key;
  std::uint8_t nonce[NONCE_LEN];
  Bytes pt, ct;
  std::uint8_t tag[TAG_LEN];
};

SealedMessage sealed_message(std::mt19937_64& rng, const GcmImpl& impl, std::size_t length) {
  SealedMessage m{random_key(rng), {}, Bytes(length), Bytes(length), {}};
  fill_random(rng, m.nonce, NONCE_LEN);
  fill_random(rng, m.pt.data(), length);
  Gcm(m.key, impl).seal(m.nonce, m.pt.data(), m.ct.data(), length, m.tag);
  return m;
}

// A message in pieces gives the one-shot bytes and tag: sealed in pieces, hashed in pieces, and
// decrypted in pieces cut elsewhere than the hashed ones, interleaved with them (the counter of
// decryption is its own). Every piece but the last is whole blocks; the splits cross the fused
// kernels' batches and end on a partial block, a whole one, or an empty piece.
TEST_P(GcmImplTest, StreamInPiecesMatchesOneShot) {
  std::mt19937_64 rng(8);
  const struct {
    std::vector<std::size_t> sealed, decrypted;
  } cases[] = {
      {{0}, {0}},
      {{5}, {5}},
      {{16, 16, 16}, {48}},
      {{16, 1}, {17}},
      {{128, 0}, {64, 64}},
      {{512, 512, 512, 9}, {16, 1520, 9}},
      {{48, 2048, 80, 15}, {2176, 15}},
      {{16 * 33, 16 * 31, 16 * 64}, {16 * 128}},
      {{4096, 4096, 100}, {8192 + 100}},
  };
  for (const auto& tc : cases) {
    std::size_t length = 0;
    for (std::size_t n : tc.sealed) length += n;
    SCOPED_TRACE(length);
    const SealedMessage m = sealed_message(rng, impl(), length);
    const Gcm gcm(m.key, impl());

    Bytes pieces(length);
    std::uint8_t piece_tag[TAG_LEN];
    {
      GcmStream stream(gcm, m.nonce);
      std::size_t at = 0;
      for (std::size_t n : tc.sealed) {
        stream.seal(m.pt.data() + at, pieces.data() + at, n);
        at += n;
      }
      stream.finish(piece_tag);
    }
    EXPECT_EQ(pieces, m.ct);
    EXPECT_EQ(hex_of(piece_tag, TAG_LEN), hex_of(m.tag, TAG_LEN));

    Bytes opened(length);
    std::uint8_t hashed_tag[TAG_LEN];
    {
      GcmStream stream(gcm, m.nonce);
      std::size_t hashed = 0, decrypted = 0;
      for (std::size_t i = 0; i < std::max(tc.sealed.size(), tc.decrypted.size()); ++i) {
        if (i < tc.sealed.size()) {
          stream.hash(m.ct.data() + hashed, tc.sealed[i]);
          hashed += tc.sealed[i];
        }
        if (i < tc.decrypted.size()) {
          stream.decrypt(m.ct.data() + decrypted, opened.data() + decrypted, tc.decrypted[i]);
          decrypted += tc.decrypted[i];
        }
      }
      stream.finish(hashed_tag);
    }
    EXPECT_EQ(opened, m.pt);
    EXPECT_EQ(hex_of(hashed_tag, TAG_LEN), hex_of(m.tag, TAG_LEN));
  }
}

// open gives the plaintext for the right tag, and for a tag or a ciphertext off by one bit
// refuses and leaves its output wiped.
TEST_P(GcmImplTest, OpenChecksTheTagAndWipesOnRefusal) {
  std::mt19937_64 rng(9);
  for (std::size_t length : {0u, 1u, 16u, 33u, 512u, 4097u}) {
    SCOPED_TRACE(length);
    const SealedMessage m = sealed_message(rng, impl(), length);
    const Gcm gcm(m.key, impl());
    Bytes out(length, 0x77);
    ASSERT_TRUE(gcm.open(m.nonce, m.ct.data(), out.data(), length, m.tag));
    EXPECT_EQ(out, m.pt);
    for (std::size_t flip : {std::size_t{0}, length / 2, length + TAG_LEN - 1}) {
      Bytes bad_ct = m.ct;
      std::uint8_t bad_tag[TAG_LEN];
      std::memcpy(bad_tag, m.tag, TAG_LEN);
      if (flip < length) {
        bad_ct[flip] ^= 0x80;
      } else {
        bad_tag[flip - length] ^= 0x01;
      }
      Bytes refused(length, 0x77);
      EXPECT_FALSE(gcm.open(m.nonce, bad_ct.data(), refused.data(), length, bad_tag)) << flip;
      EXPECT_EQ(refused, Bytes(length, 0)) << flip;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, GcmImplTest, ::testing::ValuesIn(gcm_registered()), test::impl_name<GcmImpl>);

// One message in pieces through GcmStream against the one-shot operations of the same
// implementation: sealing, hashing alone and decrypting give the same ciphertext, tag and
// plaintext however the message is cut. Piece lengths cross the unrolled widths, include empty
// pieces, and the hash and the decryption are cut differently from each other.
using GcmStreamTest = test::EveryImpl<GcmImpl>;

struct Cuts {
  const char* what;
  std::vector<std::size_t> seal;  // every piece but the last a whole number of blocks
  std::vector<std::size_t> open;
};

const Cuts STREAM_CUTS[] = {
    {"no pieces at all", {}, {}},
    {"one empty piece", {0}, {0}},
    {"one partial block", {7}, {7}},
    {"blocks, then a partial block", {16, 32, 5}, {48, 5}},
    {"empty pieces between", {0, 64, 0, 16, 0, 1}, {16, 0, 64, 1}},
    {"past the widest batches", {512, 16, 8192, 4096 + 48, 33}, {16, 12848, 33}},
    {"a whole-block message ending in an empty piece", {256, 128, 0}, {384}},
    {"single blocks", {16, 16, 16, 16, 16, 16, 16, 16, 16, 15}, {160 - 1}},
};

TEST_P(GcmStreamTest, PiecesGiveTheOneShotBytes) {
  std::mt19937_64 rng(21);
  for (const Cuts& cuts : STREAM_CUTS) {
    SCOPED_TRACE(cuts.what);
    std::size_t length = 0;
    for (std::size_t n : cuts.seal) length += n;
    std::size_t open_length = 0;
    for (std::size_t n : cuts.open) open_length += n;
    ASSERT_EQ(open_length, length) << "a table row whose cuts do not add up";
    const Message m = random_message(rng, length);
    const auto& nonce = m.nonce;
    const Bytes& pt = m.pt;
    const Gcm gcm(m.key, impl());
    Bytes expected(length);
    std::uint8_t expected_tag[TAG_LEN];
    gcm.seal(nonce, pt.data(), expected.data(), length, expected_tag);

    Bytes ct(length);
    std::uint8_t tag[TAG_LEN];
    {
      GcmStream stream(gcm, nonce);
      std::size_t at = 0;
      for (std::size_t n : cuts.seal) {
        stream.seal(pt.data() + at, ct.data() + at, n);
        at += n;
      }
      stream.finish(tag);
    }
    EXPECT_EQ(hex_of(ct.data(), length), hex_of(expected.data(), length));
    EXPECT_EQ(hex_of(tag, TAG_LEN), hex_of(expected_tag, TAG_LEN));

    // Opening: the tag of the ciphertext in the sealing's cuts, then decryption in place in the
    // opening's cuts, both from one stream.
    Bytes buf = ct;
    std::uint8_t hashed_tag[TAG_LEN];
    {
      GcmStream stream(gcm, nonce);
      std::size_t at = 0;
      for (std::size_t n : cuts.seal) {
        stream.hash(buf.data() + at, n);
        at += n;
      }
      stream.finish(hashed_tag);
      at = 0;
      for (std::size_t n : cuts.open) {
        stream.decrypt(buf.data() + at, buf.data() + at, n);
        at += n;
      }
    }
    EXPECT_EQ(hex_of(hashed_tag, TAG_LEN), hex_of(expected_tag, TAG_LEN));
    EXPECT_EQ(buf, pt);

    if (length > 0) {
      ct[length - 1] ^= 0x80;
      GcmStream stream(gcm, nonce);
      stream.hash(ct.data(), length);
      stream.finish(hashed_tag);
      EXPECT_NE(hex_of(hashed_tag, TAG_LEN), hex_of(expected_tag, TAG_LEN));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, GcmStreamTest, ::testing::ValuesIn(gcm_registered()), test::impl_name<GcmImpl>);

// Every other implementation against the portable one, byte for byte.
using GcmCrossTest = test::EveryImpl<GcmImpl>;

std::vector<std::size_t> cross_lengths() {
  std::vector<std::size_t> lengths;
  // Every length through a few blocks past 16-block batches and one 32-block batch, around the
  // next few 32-block batches, then larger ones.
  for (std::size_t n = 0; n <= 40 * 16 + 1; ++n) lengths.push_back(n);
  for (std::size_t batches = 2; batches <= 4; ++batches)
    for (std::size_t n = batches * 512 - 17; n <= batches * 512 + 17; ++n) lengths.push_back(n);
  // Those around the fused passes' 2 KiB chunks too (2047 to 2065 are in the batches above).
  for (std::size_t n : {4095u, 4096u, 4097u, 6143u, 6144u, 6145u, (1u << 20) + 3}) lengths.push_back(n);
  return lengths;
}

TEST_P(GcmCrossTest, SealAndTagAreIdentical) {
  std::mt19937_64 rng(4);
  for (std::size_t length : cross_lengths()) {
    SCOPED_TRACE(length);
    const Key key = random_key(rng);
    std::uint8_t nonce[NONCE_LEN];
    fill_random(rng, nonce, NONCE_LEN);
    Bytes pt(length);
    fill_random(rng, pt.data(), length);
    Bytes ref_ct(length);
    std::uint8_t ref_tag[TAG_LEN];
    Gcm(key, GCM_SOFT).seal(nonce, pt.data(), ref_ct.data(), length, ref_tag);
    const Gcm gcm(key, impl());
    Bytes ct(length);
    std::uint8_t tag[TAG_LEN], expected[TAG_LEN];
    gcm.seal(nonce, pt.data(), ct.data(), length, tag);
    ASSERT_TRUE(ct == ref_ct);
    ASSERT_EQ(hex_of(tag, TAG_LEN), hex_of(ref_tag, TAG_LEN));
    gcm.tag(nonce, ref_ct.data(), length, expected);
    ASSERT_EQ(hex_of(expected, TAG_LEN), hex_of(ref_tag, TAG_LEN));
    // The opening path's one-pass copy: the copy is exact and the tag is that of the copy.
    Bytes copy(length, 0xA5);
    std::uint8_t copied_tag[TAG_LEN];
    gcm.copy_and_tag(nonce, ref_ct.data(), copy.data(), length, copied_tag);
    ASSERT_TRUE(copy == ref_ct);
    ASSERT_EQ(hex_of(copied_tag, TAG_LEN), hex_of(ref_tag, TAG_LEN));
  }
}

// The kernels alone, on whole blocks (each length rounded down) in buffers that start off any
// alignment and in place, with counters whose low 32 bits wrap somewhere inside a wide batch.
TEST_P(GcmCrossTest, CtrAndGhashAreIdenticalUnalignedAndInPlace) {
  std::mt19937_64 rng(5);
  const std::size_t max = (1u << 20) + 3;
  Bytes in(max + 64), out(max + 64), ref(max + 64);
  for (const std::size_t any : cross_lengths()) {
    const std::size_t length = any - any % 16;
    SCOPED_TRACE(length);
    const Key key = random_key(rng);
    const std::size_t in_off = rng() % 32, out_off = rng() % 32;
    std::uint8_t counter[16];
    fill_random(rng, counter, 16);
    // Half the cases start close enough to 2^32 - 1 to wrap within the first batches.
    if (any % 2) {
      std::memset(counter + 12, 0xFF, 3);
      counter[15] = static_cast<std::uint8_t>(0xF0 | (rng() & 15));
    }
    fill_random(rng, in.data() + in_off, length);
    std::uint8_t y0[16];
    fill_random(rng, y0, 16);

    GcmState ref_state;
    GCM_SOFT.init(ref_state, key.bytes);
    GCM_SOFT.ctr(ref_state, counter, in.data() + in_off, ref.data(), length);
    std::uint8_t ref_y[16];
    std::memcpy(ref_y, y0, 16);
    GCM_SOFT.ghash(ref_state, ref_y, in.data() + in_off, length);

    GcmState state;
    impl().init(state, key.bytes);
    impl().ctr(state, counter, in.data() + in_off, out.data() + out_off, length);
    ASSERT_EQ(std::memcmp(out.data() + out_off, ref.data(), length), 0);
    std::uint8_t y[16];
    std::memcpy(y, y0, 16);
    impl().ghash(state, y, in.data() + in_off, length);
    ASSERT_EQ(hex_of(y, 16), hex_of(ref_y, 16));
    // In place: the same bytes, written over the input.
    std::memcpy(out.data() + out_off, in.data() + in_off, length);
    impl().ctr(state, counter, out.data() + out_off, out.data() + out_off, length);
    ASSERT_EQ(std::memcmp(out.data() + out_off, ref.data(), length), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, GcmCrossTest,
                         ::testing::ValuesIn(test::registered_where(
                             gcm_registered(), [](const GcmImpl& impl) { return &impl != &GCM_SOFT; })),
                         test::impl_name<GcmImpl>);
// A build for a processor family without hardware paths has only the portable implementation.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GcmCrossTest);

// The one-pass entry points against the portable counter mode and GHASH run one after the
// other: output, hash and the bytes past the output, at every whole number of batches around
// the widths of the others' batches, off any alignment, in place and out of place. Half the counters wrap inside the second or
// third batch, which the stitched loop encrypts while it hashes.
using GcmOnePassTest = test::EveryImpl<GcmImpl>;

TEST_P(GcmOnePassTest, MatchesCtrThenGhash) {
  std::mt19937_64 rng(6);
  const std::size_t max = (1u << 20) + 3;
  const std::size_t guard = 48;
  Bytes in(max + 64), out(max + 64 + guard), ref(max + 16);
  for (const std::size_t any : cross_lengths()) {
    // The fused kernels take a nonzero number of whole batches; the mode finishes the rest.
    const std::size_t length = any - any % impl().batch;
    if (length == 0) continue;
    SCOPED_TRACE(length);
    const Key key = random_key(rng);
    const std::size_t in_off = rng() % 32, out_off = rng() % 32;
    std::uint8_t counter[16];
    fill_random(rng, counter, 16);
    if (any % 2) {
      const std::uint32_t start = 0xFFFFFFFFu - static_cast<std::uint32_t>(16 + rng() % 32);
      for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<std::uint8_t>(start >> (24 - 8 * i));
    }
    fill_random(rng, in.data() + in_off, length);
    std::uint8_t y0[16];
    fill_random(rng, y0, 16);

    GcmState ref_state;
    GCM_SOFT.init(ref_state, key.bytes);
    GCM_SOFT.ctr(ref_state, counter, in.data() + in_off, ref.data(), length);
    std::uint8_t ref_y[16];
    std::memcpy(ref_y, y0, 16);
    GCM_SOFT.ghash(ref_state, ref_y, ref.data(), length);
    std::uint8_t ref_copy_y[16];
    std::memcpy(ref_copy_y, y0, 16);
    GCM_SOFT.ghash(ref_state, ref_copy_y, in.data() + in_off, length);

    GcmState state;
    impl().init(state, key.bytes);
    std::uint8_t* o = out.data() + out_off;
    std::memset(o + length, 0x3C, guard);
    std::uint8_t y[16];
    std::memcpy(y, y0, 16);
    impl().seal(state, counter, in.data() + in_off, o, y, length);
    ASSERT_EQ(std::memcmp(o, ref.data(), length), 0);
    ASSERT_EQ(hex_of(y, 16), hex_of(ref_y, 16));
    for (std::size_t g = 0; g < guard; ++g) ASSERT_EQ(o[length + g], 0x3C) << "wrote past the end";

    std::memcpy(o, in.data() + in_off, length);
    std::memcpy(y, y0, 16);
    impl().seal(state, counter, o, o, y, length);
    ASSERT_EQ(std::memcmp(o, ref.data(), length), 0);
    ASSERT_EQ(hex_of(y, 16), hex_of(ref_y, 16));

    ASSERT_NE(impl().copy_ghash, nullptr);
    std::memset(o, 0x5A, length);
    std::memcpy(y, y0, 16);
    impl().copy_ghash(state, in.data() + in_off, o, y, length);
    ASSERT_EQ(std::memcmp(o, in.data() + in_off, length), 0);
    ASSERT_EQ(hex_of(y, 16), hex_of(ref_copy_y, 16));
    for (std::size_t g = 0; g < guard; ++g) ASSERT_EQ(o[length + g], 0x3C) << "copied past the end";
  }
}

// Counters at every position of a batch: each low byte of the first counter (a path that adds
// to the last byte directly while it does not carry must switch exactly where it would), and
// starts just below 2^32 that wrap at every block of the first four 32-block batches. Seal,
// ctr and the hash against the portable path, over four batches and seven blocks.
TEST_P(GcmOnePassTest, CountersCarryAndWrapAtEveryPositionOfABatch) {
  std::mt19937_64 rng(7);
  const std::size_t length = 4 * 512 + 7 * 16;
  // The fused kernel takes the whole batches of it, counter mode all.
  const std::size_t fused = length - length % impl().batch;
  Bytes in(length), out(length), ref(length);
  fill_random(rng, in.data(), length);
  const Key key = random_key(rng);
  GcmState ref_state, state;
  GCM_SOFT.init(ref_state, key.bytes);
  impl().init(state, key.bytes);
  for (unsigned start = 0; start < 256 + 4 * 32; ++start) {
    SCOPED_TRACE(start);
    std::uint8_t counter[16];
    fill_random(rng, counter, 16);
    if (start < 256) {
      counter[15] = static_cast<std::uint8_t>(start);
    } else {
      const std::uint32_t low32 = 0xFFFFFFFFu - (start - 256);
      for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<std::uint8_t>(low32 >> (24 - 8 * i));
    }
    GCM_SOFT.ctr(ref_state, counter, in.data(), ref.data(), length);
    std::uint8_t ref_y[16] = {}, y[16] = {};
    GCM_SOFT.ghash(ref_state, ref_y, ref.data(), fused);

    impl().seal(state, counter, in.data(), out.data(), y, fused);
    ASSERT_EQ(std::memcmp(out.data(), ref.data(), fused), 0);
    ASSERT_EQ(hex_of(y, 16), hex_of(ref_y, 16));
    impl().ctr(state, counter, in.data(), out.data(), length);
    ASSERT_TRUE(out == ref);
  }
}

// The one-pass entries are optional: every implementation that has them, and only those.
INSTANTIATE_TEST_SUITE_P(Registered, GcmOnePassTest,
                         ::testing::ValuesIn(test::registered_where(
                             gcm_registered(), [](const GcmImpl& impl) { return impl.seal != nullptr; })),
                         test::impl_name<GcmImpl>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GcmOnePassTest);

}  // namespace
}  // namespace tamberlin
