// Ed25519 key halves to their X25519 counterparts. Every 32-byte input is accepted.
#pragma once

#include <cstdint>

#include "curve25519_impl.h"
#include "key.h"

namespace tamberlin {

// Clears bits 0-2 and 255, sets bit 254; idempotent.
void clamp_scalar(std::uint8_t k[KEY_LEN]);

// SHA-512 of the seed, first half, clamped: the Ed25519 secret scalar. Constant time.
Key convert_secret_key(const Key& seed);

// u = (1 + y) / (1 - y) from the Edwards y in bits 0-254; 1 - y = 0 gives u = 0. Canonical output.
Key convert_public_key(const Key& ed25519_public);
// The same on a given implementation.
Key convert_public_key(const Key& ed25519_public, const CurveImpl& impl);

}  // namespace tamberlin
