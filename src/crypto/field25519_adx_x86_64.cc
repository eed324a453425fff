#include "crypto/field25519_adx.h"

#include "crypto/ct.h"

namespace tamberlin::fe_adx {
namespace {

using u128 = unsigned __int128;

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

// r += c over four limbs; the carry out is returned.
inline std::uint64_t add_small(std::uint64_t r[4], std::uint64_t c) {
  u128 t = c;
  for (int i = 0; i < 4; ++i) {
    t += r[i];
    r[i] = static_cast<std::uint64_t>(t);
    t >>= 64;
  }
  return static_cast<std::uint64_t>(t);
}

// The value stays in registers for the whole run of squarings.
TAMBERLIN_TARGET_BMI2_ADX inline void square_times(Element& h, const Element& f, int n) {
  std::uint64_t x0 = f.limb[0], x1 = f.limb[1], x2 = f.limb[2], x3 = f.limb[3];
  for (int i = 0; i < n; ++i) square_limbs(x0, x1, x2, x3);
  h.limb[0] = x0;
  h.limb[1] = x1;
  h.limb[2] = x2;
  h.limb[3] = x3;
}

}  // namespace

void from_bytes(Element& h, const std::uint8_t s[32]) {
  h.limb[0] = load_le64(s);
  h.limb[1] = load_le64(s + 8);
  h.limb[2] = load_le64(s + 16);
  h.limb[3] = load_le64(s + 24) & 0x7FFFFFFFFFFFFFFF;
}

void to_bytes(std::uint8_t s[32], const Element& h) {
  std::uint64_t v[4] = {h.limb[0], h.limb[1], h.limb[2], h.limb[3]};

  // Bit 255 comes back as 19: the value is then below 2^255 + 19 < 2p.
  const std::uint64_t top = v[3] >> 63;
  v[3] &= 0x7FFFFFFFFFFFFFFF;
  add_small(v, 19 * top);

  // value + 19 reaches 2^255 exactly when value >= p, and value - p is then value + 19 with bit
  // 255 dropped.
  std::uint64_t w[4] = {v[0], v[1], v[2], v[3]};
  add_small(w, 19);
  const std::uint64_t reduce = ct::mask_from_bit(w[3] >> 63);
  w[3] &= 0x7FFFFFFFFFFFFFFF;
  for (int i = 0; i < 4; ++i) store_le64(s + 8 * i, (w[i] & reduce) | (v[i] & ~reduce));
}

void invert(Element& h, const Element& f) {
  // Names give the exponent: z2_50_0 = f^(2^50 - 1).
  struct Chain {
    Element z2, z9, z11, z2_5_0, z2_10_0, z2_20_0, z2_50_0, z2_100_0, t;
  } c;
  square(c.z2, f);             // 2
  square_times(c.t, c.z2, 2);  // 8
  mul(c.z9, c.t, f);           // 9
  mul(c.z11, c.z9, c.z2);      // 11
  square(c.t, c.z11);          // 22
  mul(c.z2_5_0, c.t, c.z9);    // 31 = 2^5 - 1
  square_times(c.t, c.z2_5_0, 5);
  mul(c.z2_10_0, c.t, c.z2_5_0);  // 2^10 - 1
  square_times(c.t, c.z2_10_0, 10);
  mul(c.z2_20_0, c.t, c.z2_10_0);  // 2^20 - 1
  square_times(c.t, c.z2_20_0, 20);
  mul(c.t, c.t, c.z2_20_0);  // 2^40 - 1
  square_times(c.t, c.t, 10);
  mul(c.z2_50_0, c.t, c.z2_10_0);  // 2^50 - 1
  square_times(c.t, c.z2_50_0, 50);
  mul(c.z2_100_0, c.t, c.z2_50_0);  // 2^100 - 1
  square_times(c.t, c.z2_100_0, 100);
  mul(c.t, c.t, c.z2_100_0);  // 2^200 - 1
  square_times(c.t, c.t, 50);
  mul(c.t, c.t, c.z2_50_0);   // 2^250 - 1
  square_times(c.t, c.t, 5);  // 2^255 - 32
  mul(h, c.t, c.z11);         // 2^255 - 21 = p - 2
  // The chain is a function of f, which may be secret.
  ct::wipe(&c, sizeof c);
}

}  // namespace tamberlin::fe_adx
