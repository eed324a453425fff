// Every implementation of each primitive that has more than one, listed in implementations.cc.
// To add one: write its file (its GcmImpl or CurveImpl with the availability check beside it)
// and add it to a list there, a GCM path with its declaration.
#pragma once

#include <span>

#include "curve25519/curve25519.h"
#include "gcm/gcm.h"

namespace tamberlin {

// Every implementation compiled in for this architecture, the portable one first and the
// fastest last, whether or not this processor can run it.
std::span<const GcmImpl* const> gcm_registered();
std::span<const CurveImpl* const> curve_registered();

// Those of the registered ones this processor and OS can run, in the same order; the portable
// one is always there. Probed once per process. The last is the one gcm_selected and
// curve_selected give, unless a test build pins another.
std::span<const GcmImpl* const> gcm_available();
std::span<const CurveImpl* const> curve_available();

}  // namespace tamberlin
