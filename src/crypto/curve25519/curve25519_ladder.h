// The X25519 ladder and the Edwards-to-Montgomery map, written once over a field
// representation; each portable curve implementation instantiates them with its own field so
// that the field operations inline into the loop. Field gives Element, zero(), one(), and
// from_bytes, to_bytes, add, sub, mul, square, mul_small, cswap and invert with the bounds of
// field25519.h.
#pragma once

#include <cstdint>

#include "../ct.h"
#include "../key.h"

namespace tamberlin {

// (A - 2) / 4 for Curve25519's A = 486662.
inline constexpr std::uint32_t LADDER_A24 = 121665;

template <class Field>
void ladder_x25519(std::uint8_t out[KEY_LEN], const std::uint8_t k[KEY_LEN], const std::uint8_t u[KEY_LEN]) {
  using E = typename Field::Element;
  // Everything that depends on the secret, kept together so one wipe clears it.
  struct Ladder {
    E x1, x2, z2, x3, z3;
    E a, aa, b, bb, e, c, d, da, cb;
  } l;
  Field::from_bytes(l.x1, u);  // bit 255 dropped, u >= p left to the arithmetic
  l.x2 = Field::one();
  l.z2 = Field::zero();
  l.x3 = l.x1;
  l.z3 = Field::one();

  // Bit 255 is clear after clamping, so the ladder starts below it; every step runs.
  std::uint64_t previous = 0;
  for (int t = 254; t >= 0; --t) {
    const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    const std::uint64_t swap = ct::mask_from_bit(bit ^ previous);
    Field::cswap(l.x2, l.x3, swap);
    Field::cswap(l.z2, l.z3, swap);
    previous = bit;

    // RFC 7748's step, grouped so that independent operations sit together: the sums and
    // differences, the four products they feed, then what those feed.
    Field::add(l.a, l.x2, l.z2);
    Field::sub(l.b, l.x2, l.z2);
    Field::add(l.c, l.x3, l.z3);
    Field::sub(l.d, l.x3, l.z3);
    Field::mul(l.da, l.d, l.a);
    Field::mul(l.cb, l.c, l.b);
    Field::square(l.aa, l.a);
    Field::square(l.bb, l.b);
    Field::add(l.x3, l.da, l.cb);
    Field::sub(l.z3, l.da, l.cb);
    Field::sub(l.e, l.aa, l.bb);
    Field::mul(l.x2, l.aa, l.bb);
    Field::mul_small(l.z2, l.e, LADDER_A24);
    Field::square(l.x3, l.x3);
    Field::square(l.z3, l.z3);
    Field::add(l.z2, l.z2, l.aa);
    Field::mul(l.z2, l.z2, l.e);
    Field::mul(l.z3, l.z3, l.x1);
  }
  const std::uint64_t last = ct::mask_from_bit(previous);
  Field::cswap(l.x2, l.x3, last);
  Field::cswap(l.z2, l.z3, last);

  Field::invert(l.z2, l.z2);  // z2 = 0 gives 0, hence the all-zero key
  Field::mul(l.x2, l.x2, l.z2);
  Field::to_bytes(out, l.x2);
  ct::wipe(&l, sizeof l);
}

template <class Field>
void ladder_montgomery_u(std::uint8_t out[KEY_LEN], const std::uint8_t ed25519_public[KEY_LEN]) {
  // The sign of x in bit 255 is dropped by from_bytes; y is taken modulo p without a check.
  typename Field::Element y, num, den;
  Field::from_bytes(y, ed25519_public);
  const typename Field::Element one = Field::one();
  Field::add(num, one, y);
  Field::sub(den, one, y);
  Field::invert(den, den);  // 1 - y = 0 inverts to 0, so u = 0 there
  Field::mul(num, num, den);
  Field::to_bytes(out, num);
}

}  // namespace tamberlin
