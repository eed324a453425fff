// Every implementation of each primitive that has more than one, listed in implementations.cc.
// To add one: write its file (its GcmImpl or CurveImpl with the availability check beside it)
// and add one line to a list there.
#pragma once

#include <span>

#include "curve25519_impl.h"
#include "gcm_impl.h"

namespace tamberlin {

// Every implementation compiled in for this architecture, the portable one first and the
// fastest last, whether or not this processor can run it.
std::span<const GcmImpl* const> gcm_registered();
std::span<const CurveImpl* const> curve_registered();

// Those of the registered ones this processor and OS can run, in the same order; the portable
// one is always there. Probed once per process.
std::span<const GcmImpl* const> gcm_available();
std::span<const CurveImpl* const> curve_available();

// The one every operation uses: the last available, chosen once per process.
const GcmImpl& gcm_selected();
const CurveImpl& curve_selected();

}  // namespace tamberlin
