// The curve operations on the portable five-limb field.
#include "curve25519.h"
#include "curve25519_ladder.h"
#include "field25519.h"

namespace tamberlin {
namespace {

// Adapts the fe functions to the ladder templates. Since add and sub take only carried limbs, the
// templates put a product or squaring between one sum and the next.
struct Field51 {
  using Element = fe::Element;
  static Element zero() { return {{0, 0, 0, 0, 0}}; }
  static Element one() { return {{1, 0, 0, 0, 0}}; }
  static void from_bytes(Element& h, const std::uint8_t s[32]) { fe::from_bytes(h, s); }
  static void to_bytes(std::uint8_t s[32], const Element& h) { fe::to_bytes(s, h); }
  static void add(Element& h, const Element& f, const Element& g) { fe::add(h, f, g); }
  static void sub(Element& h, const Element& f, const Element& g) { fe::sub(h, f, g); }
  static void mul(Element& h, const Element& f, const Element& g) { fe::mul(h, f, g); }
  static void square(Element& h, const Element& f) { fe::square(h, f); }
  // Gives carried limbs, which lets the ladder add aa to the result directly.
  static void mul_small(Element& h, const Element& f, std::uint32_t c) { fe::mul_small(h, f, c); }
  static void cswap(Element& f, Element& g, std::uint64_t mask) { fe::cswap(f, g, mask); }
  static void invert(Element& h, const Element& f) { fe::invert(h, f); }
};

// k must arrive clamped: the ladder starts at bit 254 and never reads bit 255.
void x25519(std::uint8_t out[KEY_LEN], const std::uint8_t k[KEY_LEN], const std::uint8_t u[KEY_LEN]) {
  ladder_x25519<Field51>(out, k, u);
}

void montgomery_u(std::uint8_t out[KEY_LEN], const std::uint8_t ed25519_public[KEY_LEN]) {
  ladder_montgomery_u<Field51>(out, ed25519_public);
}

bool available() { return true; }

}  // namespace

// External linkage comes from the header's extern declaration; a namespace-scope const would
// otherwise be local to this file.
const CurveImpl CURVE_PORTABLE = {"portable", available, x25519, montgomery_u};

}  // namespace tamberlin
