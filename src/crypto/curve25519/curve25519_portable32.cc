// The curve operations on the ten-limb field of 32x32 -> 64-bit products (field25519_10.h).
#include "curve25519.h"
#include "curve25519_ladder.h"
#include "field25519_10.h"

namespace tamberlin {
namespace {

struct Field10 {
  using Element = fe10::Element;
  static Element zero() { return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; }
  static Element one() { return {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; }
  static void from_bytes(Element& h, const std::uint8_t s[32]) { fe10::from_bytes(h, s); }
  static void to_bytes(std::uint8_t s[32], const Element& h) { fe10::to_bytes(s, h); }
  static void add(Element& h, const Element& f, const Element& g) { fe10::add(h, f, g); }
  static void sub(Element& h, const Element& f, const Element& g) { fe10::sub(h, f, g); }
  static void mul(Element& h, const Element& f, const Element& g) { fe10::mul(h, f, g); }
  static void square(Element& h, const Element& f) { fe10::square(h, f); }
  static void mul_small(Element& h, const Element& f, std::uint32_t c) { fe10::mul_small(h, f, c); }
  static void cswap(Element& f, Element& g, std::uint64_t mask) { fe10::cswap(f, g, mask); }
  // Must work with h and f as the same element, because the templates invert in place.
  static void invert(Element& h, const Element& f) { fe10::invert(h, f); }
};

// Runs 255 steps whatever k holds, swapping only when a bit differs from the one before: leading
// bits 1, 1, 0 give swaps 1, 0, 1.
void x25519(std::uint8_t out[KEY_LEN], const std::uint8_t k[KEY_LEN], const std::uint8_t u[KEY_LEN]) {
  ladder_x25519<Field10>(out, k, u);
}

// y = 0 gives u = 1/1 = 1; y = 1 makes the denominator 0, which inverts to 0, so u = 0.
void montgomery_u(std::uint8_t out[KEY_LEN], const std::uint8_t ed25519_public[KEY_LEN]) {
  ladder_montgomery_u<Field10>(out, ed25519_public);
}

// Plain integer products need no optional processor feature, so there is nothing to probe.
bool available() { return true; }

}  // namespace

const CurveImpl CURVE_PORTABLE32 = {"portable32", available, x25519, montgomery_u};

}  // namespace tamberlin
