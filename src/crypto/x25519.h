// X25519 (RFC 7748): the message key two key holders share. Constant time in the secret.
#pragma once

#include "curve25519_impl.h"
#include "key.h"

namespace tamberlin {

// Clamps a copy of the secret; takes every u (bit 255 ignored, non-canonical values reduced) and
// returns the all-zero key for small-order points like any other result.
Key derive_shared_key(const Key& secret, const Key& peer_public);
// The same on a given implementation.
Key derive_shared_key(const Key& secret, const Key& peer_public, const CurveImpl& impl);

}  // namespace tamberlin
