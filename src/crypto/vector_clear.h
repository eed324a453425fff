// Guards that zero the vector registers when a hardware path returns, whichever way it returns:
// the host saves register state to its stack and heap later (a deoptimization, a register
// spill), and round keys, H powers or keystream left in registers would go there with it.
#pragma once

#define TAMBERLIN_XMM_CLOBBERS                                                                      \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", \
      "xmm12", "xmm13", "xmm14", "xmm15"

namespace tamberlin {

// The AES-NI path runs on processors without AVX, where vzeroall does not exist; its legacy SSE
// code never writes the upper halves, so zeroing xmm0-15 clears all it touched.
struct ClearXmmOnExit {
  ClearXmmOnExit() = default;
  ClearXmmOnExit(const ClearXmmOnExit&) = delete;
  ClearXmmOnExit& operator=(const ClearXmmOnExit&) = delete;
  ~ClearXmmOnExit() {
    __asm__ __volatile__(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
        :
        :
        : TAMBERLIN_XMM_CLOBBERS);
  }
};

// The VAES path: ymm0-15 whole.
struct ClearYmmOnExit {
  ClearYmmOnExit() = default;
  ClearYmmOnExit(const ClearYmmOnExit&) = delete;
  ClearYmmOnExit& operator=(const ClearYmmOnExit&) = delete;
  ~ClearYmmOnExit() { __asm__ __volatile__("vzeroall" : : : TAMBERLIN_XMM_CLOBBERS); }
};

}  // namespace tamberlin
