#include "host/stack_burn.h"

namespace tamberlin {

// noinline: inlined, the area would join the caller's frame and lie above the frames it must
// cover. The area is taken from the stack pointer down, below this frame; the asm claims to read
// it, so the zeroing cannot be dropped as a dead store.
__attribute__((noinline)) void burn_stack_and_registers(std::size_t bytes) noexcept {
  auto* area = static_cast<unsigned char*>(__builtin_alloca(bytes));
  __builtin_memset(area, 0, bytes);
  __asm__ __volatile__("" : : "r"(area) : "memory");
  clear_vector_registers();
}

}  // namespace tamberlin
