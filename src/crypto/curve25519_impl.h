// The curve operations whose cost matters, once per field implementation. Every implementation
// gives the same bytes for every input; they differ only in speed and in the processor features
// they need. Each operation runs whole on one implementation, so its loops make no indirect call.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/key.h"

namespace tamberlin {

struct CurveImpl {
  const char* name;
  // X25519 of an already clamped scalar and a u-coordinate whose bit 255 is ignored and which
  // is taken modulo p; the canonical encoding of the result.
  void (*x25519)(std::uint8_t out[KEY_LEN], const std::uint8_t scalar[KEY_LEN],
                 const std::uint8_t u[KEY_LEN]);
  // u = (1 + y) / (1 - y) for the y in bits 0-254, taken modulo p, and u = 0 where 1 - y = 0;
  // the canonical encoding of u.
  void (*montgomery_u)(std::uint8_t u[KEY_LEN], const std::uint8_t ed25519_public[KEY_LEN]);
};

// Five 51-bit limbs; runs on any 64-bit processor.
extern const CurveImpl CURVE_PORTABLE;
// x86-64: four 64-bit limbs with MULX, ADCX and ADOX (BMI2 and ADX).
extern const CurveImpl CURVE_ADX;

// The implementations this processor can run, best last; the portable one is always first.
std::span<const CurveImpl* const> curve_available();
// The best available implementation, chosen once per process.
const CurveImpl& curve_selected();

// derive_shared_key and convert_public_key on a given implementation.
Key derive_shared_key(const Key& secret, const Key& peer_public, const CurveImpl& impl);
Key convert_public_key(const Key& ed25519_public, const CurveImpl& impl);

}  // namespace tamberlin
