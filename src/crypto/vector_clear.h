// Guards that zero the vector registers when a hardware path returns, whichever way it returns:
// the host saves register state to its stack and heap later (a deoptimization, a register
// spill), and round keys, H powers or keystream left in registers would go there with it.
#pragma once

#define TAMBERLIN_XMM_CLOBBERS                                                                      \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", \
      "xmm12", "xmm13", "xmm14", "xmm15"

// xmm0-15 zeroed with legacy SSE encodings, which run where AVX does not.
#define TAMBERLIN_ZERO_XMM0_15 \
  "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t" \
  "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t" \
  "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t" \
  "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"

// zmm16-31 zeroed whole: only EVEX encodings reach them, and vzeroall leaves them alone.
#define TAMBERLIN_ZERO_ZMM16_31                                 \
  "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t" \
  "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t" \
  "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t" \
  "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t" \
  "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t" \
  "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t" \
  "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t" \
  "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"

namespace tamberlin {

// The AES-NI path runs on processors without AVX, where vzeroall does not exist; its legacy SSE
// code never writes the upper halves, so zeroing xmm0-15 clears all it touched.
struct ClearXmmOnExit {
  ClearXmmOnExit() = default;
  ClearXmmOnExit(const ClearXmmOnExit&) = delete;
  ClearXmmOnExit& operator=(const ClearXmmOnExit&) = delete;
  ~ClearXmmOnExit() {
    __asm__ __volatile__(
        TAMBERLIN_ZERO_XMM0_15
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

// The 512-bit VAES path: zmm16-31, which vzeroall does not reach, then zmm0-15 whole (vzeroall
// clears the full register width on AVX-512 processors).
struct ClearZmmOnExit {
  ClearZmmOnExit() = default;
  ClearZmmOnExit(const ClearZmmOnExit&) = delete;
  ClearZmmOnExit& operator=(const ClearZmmOnExit&) = delete;
  // The registers past 15 exist for the compiler only with AVX-512 on.
  __attribute__((target("avx512f"))) ~ClearZmmOnExit() {
    __asm__ __volatile__(
        TAMBERLIN_ZERO_ZMM16_31 "\n\tvzeroall"
        :
        :
        : TAMBERLIN_XMM_CLOBBERS, "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
          "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
  }
};

}  // namespace tamberlin
