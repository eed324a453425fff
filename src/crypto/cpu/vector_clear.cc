#include "cpu.h"

#if TAMBERLIN_ARCH_X86_64
#include <cpuid.h>
#endif

#include <cstdint>

namespace tamberlin {
namespace {

#if TAMBERLIN_ARCH_X86_64
enum class VectorState { SSE, AVX, AVX512 };

// What the OS saves, from XCR0: ymm upper halves (bit 2) and the AVX-512 state (bits 5-7).
VectorState probe() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !((c >> 27) & 1) || !((c >> 28) & 1)) return VectorState::SSE;
  std::uint32_t lo = 0, hi = 0;
  __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));  // xgetbv
  if ((lo & 0x6) != 0x6) return VectorState::SSE;
  const bool avx512f = __get_cpuid_count(7, 0, &a, &b, &c, &d) && ((b >> 16) & 1);
  return avx512f && (lo & 0xE0) == 0xE0 ? VectorState::AVX512 : VectorState::AVX;
}
#endif

}  // namespace

// On Windows xmm6-15 are callee-saved: the epilogue gives back the caller's own values there,
// which hold nothing of this call, and only their upper halves stay zero.
void clear_vector_registers() noexcept {
#if TAMBERLIN_ARCH_X86_64
  static const VectorState state = probe();
  if (state == VectorState::SSE) {
    __asm__ __volatile__(
        TAMBERLIN_ZERO_XMM0_15
        :
        :
        : TAMBERLIN_XMM_CLOBBERS);
    return;
  }
  if (state == VectorState::AVX512) {
    // The C library's copies use zmm16-31 on such processors, outside vzeroall's reach. A VEX
    // xor of a register with itself zeroes it whole; EVEX encodings reach registers 16-31.
    __asm__ __volatile__(
        TAMBERLIN_ZERO_ZMM16_31 ::: "memory");
  }
  // Whole zmm0-15 on AVX-512 processors, ymm0-15 on the others.
  __asm__ __volatile__("vzeroall"
                       :
                       :
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                         "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#elif TAMBERLIN_ARCH_AARCH64
  __asm__ __volatile__(
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0"
      :
      :
      : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23",
        "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31");
#endif
}

}  // namespace tamberlin
