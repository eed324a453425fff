// Leaves nothing of a call behind on the stack or in the vector registers once it has returned:
// compiler spills, locals of the primitives and the unwinder's copies of registers all lie below
// the native callback's frame, and the primitives' portable code moves keys through xmm
// registers too.
#pragma once

#include <cstddef>

namespace tamberlin {

// How far below the native callback's frame one call's own frames reach, with room to spare.
// Measured by painting the stack and calling every operation on every path, successes and
// refusals, at lengths across all batch widths (test/unit/stack_burn_test.cc prints each depth
// and fails if one comes near this bound): the deepest, about 9 KiB, is a refused opening on the
// VAES path, whose unwinding runs below a 4 KiB GCM context; on Windows the unwinder's
// register records make it deeper. Zeroing this much costs under a microsecond a call.
inline constexpr std::size_t STACK_BURN_BYTES = 32 * 1024;

// Zeroes every vector register this processor and OS have: xmm0-15, their ymm upper halves
// and zmm16-31 where enabled.
void clear_vector_registers() noexcept;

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
