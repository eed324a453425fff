// Curve25519 as the rest of the library uses it: the Ed25519 keys' conversions to X25519 and the
// X25519 key agreement, on one of several field implementations.
#pragma once

#include <cstdint>

#include "../key.h"

namespace tamberlin {

// The curve operations whose cost matters, once per field implementation. Every implementation
// gives the same bytes for every input; they differ only in speed and in the processor features
// they need. Each operation runs whole on one implementation, so its loops make no indirect call.
struct CurveImpl {
  const char* name;
  // Whether this processor can run it; defined beside the implementation.
  bool (*available)();
  // X25519 of an already clamped scalar and a u-coordinate whose bit 255 is ignored and which
  // is taken modulo p; the canonical encoding of the result.
  void (*x25519)(std::uint8_t out[KEY_LEN], const std::uint8_t scalar[KEY_LEN],
                 const std::uint8_t u[KEY_LEN]);
  // u = (1 + y) / (1 - y) for the y in bits 0-254, taken modulo p, and u = 0 where 1 - y = 0;
  // the canonical encoding of u.
  void (*montgomery_u)(std::uint8_t u[KEY_LEN], const std::uint8_t ed25519_public[KEY_LEN]);
};

// Five 51-bit limbs on 64x64 -> 128-bit products; runs on any 64-bit processor.
extern const CurveImpl CURVE_PORTABLE;
// Ten limbs of 26 and 25 bits on 32x32 -> 64-bit products, for WebAssembly.
extern const CurveImpl CURVE_PORTABLE32;
// Four 64-bit limbs with MULX, ADCX and ADOX (BMI2 and ADX).
extern const CurveImpl CURVE_ADX;

// The one every operation uses: the fastest this processor runs, chosen once per process
// (implementations.cc).
const CurveImpl& curve_selected();

// Ed25519 key halves to their X25519 counterparts. Every 32-byte input is accepted.

// Clears bits 0-2 and 255, sets bit 254; idempotent.
void clamp_scalar(std::uint8_t k[KEY_LEN]);

// SHA-512 of the seed, first half, clamped: the Ed25519 secret scalar. Constant time.
Key convert_secret_key(const Key& seed);

// u = (1 + y) / (1 - y) from the Edwards y in bits 0-254; 1 - y = 0 gives u = 0. Canonical output.
Key convert_public_key(const Key& ed25519_public);
// The same on a given implementation.
Key convert_public_key(const Key& ed25519_public, const CurveImpl& impl);

// X25519 (RFC 7748): the message key two key holders share. Constant time in the secret.

// Clamps a copy of the secret; takes every u (bit 255 ignored, non-canonical values reduced) and
// returns the all-zero key for small-order points like any other result.
Key derive_shared_key(const Key& secret, const Key& peer_public);
// The same on a given implementation.
Key derive_shared_key(const Key& secret, const Key& peer_public, const CurveImpl& impl);

}  // namespace tamberlin
