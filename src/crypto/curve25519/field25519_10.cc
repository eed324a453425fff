#include "field25519_10.h"

#include "../bytes.h"
#include "../ct.h"
#include "field25519_invert.h"

namespace tamberlin::fe10 {
namespace {

// 2^OFFSET[i] times the limbs of 8p, added before the final reduction so that every limb of an
// input below 2^27 in magnitude turns non-negative: 8 (2^26 - 19) and 8 (2^w - 1).
constexpr std::int64_t EIGHT_P[10] = {8 * ((1 << 26) - 19), 8 * ((1 << 25) - 1), 8 * ((1 << 26) - 1),
                                      8 * ((1 << 25) - 1), 8 * ((1 << 26) - 1), 8 * ((1 << 25) - 1),
                                      8 * ((1 << 26) - 1), 8 * ((1 << 25) - 1), 8 * ((1 << 26) - 1),
                                      8 * ((1 << 25) - 1)};

// Every limb into its range, rounding down; the carry out of the top limb comes back times 19.
inline void carry_down(std::int64_t t[10]) {
  for (int i = 0; i < 9; ++i) {
    t[i + 1] += t[i] >> WIDTH[i];
    t[i] &= (std::int64_t{1} << WIDTH[i]) - 1;
  }
  t[0] += 19 * (t[9] >> 25);
  t[9] &= (std::int64_t{1} << 25) - 1;
}

// `width` bits of the 256-bit little-endian number in w[0..3] from bit `at`.
inline std::uint64_t bits(const std::uint64_t w[4], int at, int width) {
  const int k = at / 64, off = at % 64;
  std::uint64_t v = w[k] >> off;
  if (off != 0 && k + 1 < 4) v |= w[k + 1] << (64 - off);
  return v & ((std::uint64_t{1} << width) - 1);
}

inline void square_times(Element& h, const Element& f, int n) {
  square(h, f);
  for (int i = 1; i < n; ++i) square(h, h);
}

struct Ops {
  using Element = fe10::Element;
  static void square(Element& h, const Element& f) { fe10::square(h, f); }
  static void square_times(Element& h, const Element& f, int n) { fe10::square_times(h, f, n); }
  static void mul(Element& h, const Element& f, const Element& g) { fe10::mul(h, f, g); }
};

}  // namespace

void from_bytes(Element& h, const std::uint8_t s[32]) {
  const std::uint64_t w[4] = {bytes::load_le64(s), bytes::load_le64(s + 8), bytes::load_le64(s + 16),
                              bytes::load_le64(s + 24)};
  // The last limb stops at bit 254: bit 255 is dropped.
  for (int i = 0; i < 10; ++i) h.limb[i] = static_cast<std::int32_t>(bits(w, OFFSET[i], WIDTH[i]));
}

void to_bytes(std::uint8_t s[32], const Element& h) {
  std::int64_t t[10];
  for (int i = 0; i < 10; ++i) t[i] = h.limb[i] + EIGHT_P[i];
  // Two rounds leave every limb in its range and the value below 2^255: the second one's carry
  // out of the top can only follow a first round that left limb 0 tiny.
  carry_down(t);
  carry_down(t);

  // q = 1 exactly when value + 19 reaches 2^255, i.e. value >= p; then value - p is value + 19
  // with bit 255 dropped.
  std::int64_t q = (t[0] + 19) >> 26;
  for (int i = 1; i < 10; ++i) q = (t[i] + q) >> WIDTH[i];
  t[0] += 19 * q;
  for (int i = 0; i < 9; ++i) {
    t[i + 1] += t[i] >> WIDTH[i];
    t[i] &= (std::int64_t{1} << WIDTH[i]) - 1;
  }
  t[9] &= (std::int64_t{1} << 25) - 1;

  std::uint64_t w[4] = {};
  for (int i = 0; i < 10; ++i) {
    const std::uint64_t v = static_cast<std::uint64_t>(t[i]);
    const int k = OFFSET[i] / 64, off = OFFSET[i] % 64;
    w[k] |= v << off;
    if (off != 0 && off + WIDTH[i] > 64) w[k + 1] |= v >> (64 - off);
  }
  for (int i = 0; i < 4; ++i) bytes::store_le64(s + 8 * i, w[i]);
  ct::wipe(t, sizeof t);
}

void invert(Element& h, const Element& f) { invert_chain<Ops>(h, f); }

}  // namespace tamberlin::fe10
