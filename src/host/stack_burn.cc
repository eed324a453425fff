#include "host/stack_burn.h"

namespace tamberlin {

namespace {

// One fixed frame per size the callers burn, rather than an area taken with alloca: the
// sanitizers lay a dynamic area out between redzones that nothing here writes. noinline:
// inlined, the area would join the caller's frame and lie above the frames it must cover. The
// asm claims to read the area, so the zeroing cannot be dropped as a dead store. The registers
// are cleared from inside this frame, so that the clearing's own frame (the first call's
// processor probe among it) lies below the zeroed area rather than in it.
template <std::size_t N>
__attribute__((noinline)) void zero_frame_and_registers() noexcept {
  unsigned char area[N];
  __builtin_memset(area, 0, sizeof area);
  clear_vector_registers();
  // After the call, so that it cannot become a jump made once this frame is gone.
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace

void burn_stack_and_registers(std::size_t bytes) noexcept {
  if (bytes <= BURN_AFTER_SECRET_CONVERSION) {
    zero_frame_and_registers<BURN_AFTER_SECRET_CONVERSION>();
  } else if (bytes <= BURN_AFTER_PUBLIC_CONVERSION) {
    zero_frame_and_registers<BURN_AFTER_PUBLIC_CONVERSION>();
  } else if (bytes <= BURN_AFTER_SEAL) {
    zero_frame_and_registers<BURN_AFTER_SEAL>();
  } else {
    zero_frame_and_registers<STACK_BURN_BYTES>();
  }
}

}  // namespace tamberlin
