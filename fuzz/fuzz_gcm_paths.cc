// Every GCM implementation this processor runs against the others and against references written
// here. Input: key (32) || nonce (12) || counter block (16) || GHASH start (16) || layout (1) ||
// text (the rest).
//
// Whole messages: every implementation seals to the same bytes and tag as the software one, out
// of place and in place, copies and tags them as opening does, and decrypts them back. Kernels:
// encrypt_block agrees with the software block cipher; ctr from any counter block (the 32-bit
// counter wraps) equals the keystream built here block by block; ghash from any start value
// equals the bitwise GF(2^128) product. Both run on the input's whole blocks from offsets 0-15,
// in place and out of place, and write nothing outside their output.
#include "crypto/gcm/gcm.h"
#include "fuzz_support.h"

namespace {

using tamberlin::BLOCK_LEN;
using Block = std::uint8_t[BLOCK_LEN];

// y = y * h in GF(2^128), bits in GCM's order (NIST SP 800-38D, the multiplication algorithm).
void gf_multiply(std::uint8_t y[BLOCK_LEN], const std::uint8_t h[BLOCK_LEN]) {
  std::uint8_t z[BLOCK_LEN] = {};
  std::uint8_t v[BLOCK_LEN];
  std::memcpy(v, h, BLOCK_LEN);
  for (unsigned i = 0; i < 128; ++i) {
    const std::uint8_t take = static_cast<std::uint8_t>(0 - ((y[i / 8] >> (7 - i % 8)) & 1));
    for (unsigned j = 0; j < BLOCK_LEN; ++j) z[j] ^= v[j] & take;
    const std::uint8_t reduce = static_cast<std::uint8_t>(0 - (v[15] & 1));
    for (unsigned j = BLOCK_LEN - 1; j > 0; --j) v[j] = static_cast<std::uint8_t>((v[j] >> 1) | (v[j - 1] << 7));
    v[0] = static_cast<std::uint8_t>((v[0] >> 1) ^ (0xE1 & reduce));
  }
  std::memcpy(y, z, BLOCK_LEN);
}

void reference_ghash(const std::uint8_t h[BLOCK_LEN], std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                     std::size_t length) {
  for (std::size_t at = 0; at < length; at += BLOCK_LEN) {
    for (unsigned j = 0; j < BLOCK_LEN; ++j) y[j] ^= data[at + j];
    gf_multiply(y, h);
  }
}

// in (whole blocks) XOR the keystream of `counter`, inc32 stepped, from single-block encryptions.
std::vector<std::uint8_t> reference_ctr(const tamberlin::GcmState& soft, const std::uint8_t counter[BLOCK_LEN],
                                        std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out(in.begin(), in.end());
  Block block;
  std::memcpy(block, counter, BLOCK_LEN);
  std::uint32_t low = std::uint32_t{block[12]} << 24 | std::uint32_t{block[13]} << 16 |
                      std::uint32_t{block[14]} << 8 | block[15];
  for (std::size_t at = 0; at < out.size(); at += BLOCK_LEN) {
    for (unsigned i = 0; i < 4; ++i) block[12 + i] = static_cast<std::uint8_t>(low >> (24 - 8 * i));
    Block stream;
    tamberlin::GCM_SOFT.encrypt_block(soft, block, stream);
    for (std::size_t i = 0; i < BLOCK_LEN; ++i) out[at + i] ^= stream[i];
    ++low;
  }
  return out;
}

// A buffer with `offset` guard bytes before and 16 after the `length` bytes in use.
struct Guarded {
  static constexpr std::uint8_t GUARD = 0xA5;
  std::vector<std::uint8_t> bytes;
  std::size_t offset;
  std::size_t length;

  Guarded(std::span<const std::uint8_t> content, std::size_t at)
      : bytes(at + content.size() + BLOCK_LEN, GUARD), offset(at), length(content.size()) {
    std::copy(content.begin(), content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::uint8_t* data() { return bytes.data() + offset; }
  std::span<const std::uint8_t> used() const { return {bytes.data() + offset, length}; }
  bool guards_intact() const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if ((i < offset || i >= offset + length) && bytes[i] != GUARD) return false;
    }
    return true;
  }
};

void check_ctr(const tamberlin::GcmImpl& impl, const tamberlin::GcmState& state, const std::uint8_t counter[BLOCK_LEN],
               std::span<const std::uint8_t> text, std::span<const std::uint8_t> expected, std::size_t in_at,
               std::size_t out_at) {
  Block counter_copy;
  std::memcpy(counter_copy, counter, BLOCK_LEN);

  const Guarded in(text, in_at);
  Guarded out(std::vector<std::uint8_t>(text.size(), 0), out_at);
  impl.ctr(state, counter_copy, in.used().data(), out.data(), text.size());
  FUZZ_REQUIRE_SAME(out.used(), expected, impl.name);
  FUZZ_REQUIRE(out.guards_intact());

  Guarded both(text, in_at);
  impl.ctr(state, counter_copy, both.data(), both.data(), text.size());
  FUZZ_REQUIRE_SAME(both.used(), expected, impl.name);
  FUZZ_REQUIRE(both.guards_intact());
  FUZZ_REQUIRE(std::memcmp(counter_copy, counter, BLOCK_LEN) == 0);
}

void check_ghash(const tamberlin::GcmImpl& impl, const tamberlin::GcmState& state, const std::uint8_t start[BLOCK_LEN],
                 std::span<const std::uint8_t> data, std::size_t at, const std::uint8_t expected[BLOCK_LEN]) {
  const Guarded in(data, at);
  Block y;
  std::memcpy(y, start, BLOCK_LEN);
  impl.ghash(state, y, in.used().data(), data.size());
  FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(y), std::span<const std::uint8_t>(expected, BLOCK_LEN), impl.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  constexpr std::size_t HEAD = tamberlin::KEY_LEN + tamberlin::NONCE_LEN + 2 * BLOCK_LEN + 1;
  if (size < HEAD) return 0;
  Input input(data, size);
  const tamberlin::Key key = input.key();
  const std::uint8_t* nonce = input.take(tamberlin::NONCE_LEN);
  const std::uint8_t* counter = input.take(BLOCK_LEN);
  const std::uint8_t* start = input.take(BLOCK_LEN);
  const std::uint8_t layout = input.byte();
  const std::span<const std::uint8_t> text = input.rest();
  const std::size_t in_at = layout & 0x0F;
  const std::size_t out_at = layout >> 4;
  const std::size_t n = text.size();

  // Whole messages.
  Guarded soft_out(std::vector<std::uint8_t>(n, 0), 0);
  Block soft_tag;
  tamberlin::Gcm(key, tamberlin::GCM_SOFT).seal(nonce, text.data(), soft_out.data(), n, soft_tag);
  const std::vector<std::uint8_t> soft_sealed(soft_out.used().begin(), soft_out.used().end());
  for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available()) {
    const tamberlin::Gcm gcm(key, *impl);
    Guarded sealed(std::vector<std::uint8_t>(n, 0), out_at);
    Block tag;
    gcm.seal(nonce, text.data(), sealed.data(), n, tag);
    FUZZ_REQUIRE_SAME(sealed.used(), std::span<const std::uint8_t>(soft_sealed), impl->name);
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(tag), std::span<const std::uint8_t>(soft_tag), impl->name);
    FUZZ_REQUIRE(sealed.guards_intact());

    Guarded in_place(text, in_at);
    gcm.seal(nonce, in_place.data(), in_place.data(), n, tag);
    FUZZ_REQUIRE_SAME(in_place.used(), std::span<const std::uint8_t>(soft_sealed), impl->name);
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(tag), std::span<const std::uint8_t>(soft_tag), impl->name);

    Block again;
    gcm.tag(nonce, in_place.data(), n, again);
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(again), std::span<const std::uint8_t>(soft_tag), impl->name);
    Guarded copy(std::vector<std::uint8_t>(n, 0), out_at);
    gcm.copy_and_tag(nonce, in_place.data(), copy.data(), n, again);
    FUZZ_REQUIRE_SAME(copy.used(), std::span<const std::uint8_t>(soft_sealed), impl->name);
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(again), std::span<const std::uint8_t>(soft_tag), impl->name);
    FUZZ_REQUIRE(copy.guards_intact());
    gcm.decrypt(nonce, in_place.data(), in_place.data(), n);
    FUZZ_REQUIRE_SAME(in_place.used(), text, impl->name);
    FUZZ_REQUIRE(in_place.guards_intact());
  }

  // Kernels, on whole blocks.
  tamberlin::GcmState soft;
  tamberlin::GCM_SOFT.init(soft, key.bytes);
  const Block zero = {};
  Block h;
  tamberlin::GCM_SOFT.encrypt_block(soft, zero, h);
  Block soft_block;
  tamberlin::GCM_SOFT.encrypt_block(soft, counter, soft_block);
  const std::span<const std::uint8_t> whole = text.first(n - n % BLOCK_LEN);
  const std::vector<std::uint8_t> stream = reference_ctr(soft, counter, whole);
  Block expected_ghash;
  std::memcpy(expected_ghash, start, BLOCK_LEN);
  reference_ghash(h, expected_ghash, whole.data(), whole.size());

  for (const tamberlin::GcmImpl* impl : tamberlin::gcm_available()) {
    tamberlin::GcmState state;
    impl->init(state, key.bytes);
    Block block;
    impl->encrypt_block(state, counter, block);
    FUZZ_REQUIRE_SAME(std::span<const std::uint8_t>(block), std::span<const std::uint8_t>(soft_block), impl->name);
    check_ctr(*impl, state, counter, whole, stream, in_at, out_at);
    check_ghash(*impl, state, start, whole, in_at, expected_ghash);
  }
  return 0;
}
