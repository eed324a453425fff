// Inversion modulo p = 2^255 - 19, written once over any field representation.
#pragma once

#include "../ct.h"

namespace tamberlin {

// h = f^(p-2): the inverse of any non-zero f, and 0 for f = 0. A fixed chain of 254 squarings
// and 11 multiplications, so its time does not depend on f. Field gives Element and
// square(h, f), square_times(h, f, n) and mul(h, f, g), outputs allowed to alias inputs.
template <class Field>
void invert_chain(typename Field::Element& h, const typename Field::Element& f) {
  using E = typename Field::Element;
  // Names give the exponent: z2_50_0 = f^(2^50 - 1).
  struct Chain {
    E z2, z9, z11, z2_5_0, z2_10_0, z2_20_0, z2_50_0, z2_100_0, t;
  } c;
  Field::square(c.z2, f);             // 2
  Field::square_times(c.t, c.z2, 2);  // 8
  Field::mul(c.z9, c.t, f);           // 9
  Field::mul(c.z11, c.z9, c.z2);      // 11
  Field::square(c.t, c.z11);          // 22
  Field::mul(c.z2_5_0, c.t, c.z9);    // 31 = 2^5 - 1
  Field::square_times(c.t, c.z2_5_0, 5);
  Field::mul(c.z2_10_0, c.t, c.z2_5_0);  // 2^10 - 1
  Field::square_times(c.t, c.z2_10_0, 10);
  Field::mul(c.z2_20_0, c.t, c.z2_10_0);  // 2^20 - 1
  Field::square_times(c.t, c.z2_20_0, 20);
  Field::mul(c.t, c.t, c.z2_20_0);  // 2^40 - 1
  Field::square_times(c.t, c.t, 10);
  Field::mul(c.z2_50_0, c.t, c.z2_10_0);  // 2^50 - 1
  Field::square_times(c.t, c.z2_50_0, 50);
  Field::mul(c.z2_100_0, c.t, c.z2_50_0);  // 2^100 - 1
  Field::square_times(c.t, c.z2_100_0, 100);
  Field::mul(c.t, c.t, c.z2_100_0);  // 2^200 - 1
  Field::square_times(c.t, c.t, 50);
  Field::mul(c.t, c.t, c.z2_50_0);   // 2^250 - 1
  Field::square_times(c.t, c.t, 5);  // 2^255 - 32
  Field::mul(h, c.t, c.z11);         // 2^255 - 21 = p - 2
  // The chain is a function of f, which may be secret.
  ct::wipe(&c, sizeof c);
}

}  // namespace tamberlin
