#include "host/stack_burn.h"

namespace tamberlin {

// noinline: inlined, the area would join the caller's frame and lie above the frames it must
// cover. The asm claims to read the area, so the zeroing cannot be dropped as a dead store.
__attribute__((noinline)) void burn_stack_and_registers() noexcept {
  unsigned char area[STACK_BURN_BYTES];
  __builtin_memset(area, 0, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
  clear_vector_registers();
}

}  // namespace tamberlin
