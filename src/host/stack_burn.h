// Leaves nothing of a call behind on the stack or in the vector registers once it has returned:
// compiler spills, locals of the primitives and the unwinder's copies of registers all lie below
// the native callback's frame, and the primitives' portable code moves keys through xmm
// registers too.
#pragma once

#include <cstddef>

// clear_vector_registers, which the library offers beside its hardware paths.
#include "crypto/cpu/cpu.h"

namespace tamberlin {

// How far below the native callback's frame one call's own frames reach, with room to spare.
// Measured by painting the stack and running every operation on every path, successes and
// refusals, at lengths across all batch widths (test/unit/stack_burn_test.cc prints each depth
// and fails when the deepest, plus the handlers' frames, exceeds this). On Linux x86-64 with
// gcc 12 the deepest is the first refused opening of a process, about 9.8 KiB (the unwinder's
// first run and the first fault report); sealing reaches 7.7 KiB and a later refusal 6.7 KiB.
// The mingw-w64 build under wine reaches 16.4 KiB, a refused opening: the SEH unwinder keeps
// whole register contexts on the stack.
// Zeroing 32 KiB costs about 0.5 us a call: a third of to_x25519_priv, 1% of a small encrypt.
inline constexpr std::size_t STACK_BURN_BYTES = 32 * 1024;

// Zeroes STACK_BURN_BYTES below the caller's frame, then the vector registers. Called from the
// frame the work was called from, after the work has returned, so it covers every frame the work
// used.
void burn_stack_and_registers() noexcept;

// Burns when the scope that declares it ends, whichever way it ends.
struct BurnOnReturn {
  BurnOnReturn() = default;
  BurnOnReturn(const BurnOnReturn&) = delete;
  BurnOnReturn& operator=(const BurnOnReturn&) = delete;
  ~BurnOnReturn() { burn_stack_and_registers(); }
};

}  // namespace tamberlin
