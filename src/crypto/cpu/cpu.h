// The processor: which of its AES, carry-less-multiply and wide-multiply instruction sets this
// process may use, and the clearing of its vector registers.
#pragma once

// The architecture being compiled for; files ending _x86_64.cc or _aarch64.cc are built only there.
#if defined(__x86_64__) || defined(_M_X64)
#define TAMBERLIN_ARCH_X86_64 1
#else
#define TAMBERLIN_ARCH_X86_64 0
#endif
#if defined(__aarch64__)
#define TAMBERLIN_ARCH_AARCH64 1
#else
#define TAMBERLIN_ARCH_AARCH64 0
#endif
#if defined(__wasm32__)
#define TAMBERLIN_ARCH_WASM32 1
#else
#define TAMBERLIN_ARCH_WASM32 0
#endif

// Per-function instruction sets for the hardware paths, matching what cpu_features() checks;
// the rest of the binary stays baseline x86-64 or ARMv8-A.
#define TAMBERLIN_TARGET_AESNI __attribute__((target("aes,pclmul,ssse3,sse4.1")))
// The same AES-NI code in VEX encoding.
#define TAMBERLIN_TARGET_AESNI_AVX __attribute__((target("aes,pclmul,ssse3,sse4.1,avx")))
#define TAMBERLIN_TARGET_VAES __attribute__((target("aes,pclmul,ssse3,sse4.1,avx,avx2,vaes,vpclmulqdq")))
// The VAES path on 512-bit registers: AVX-512 F for zmm, VL for ymm16-31, BW for byte shuffles
// and byte masks, DQ for 128-bit lane extracts.
#define TAMBERLIN_TARGET_VAES512 \
  __attribute__((target("aes,pclmul,ssse3,sse4.1,avx,avx2,avx512f,avx512vl,avx512bw,avx512dq,vaes,vpclmulqdq")))
#define TAMBERLIN_TARGET_BMI2_ADX __attribute__((target("bmi2,adx")))
// AESE/AESMC and PMULL/PMULL2. GCC takes an extension as "+crypto"; clang 14 knows only the bare
// feature name and refuses the plus.
#if defined(__clang__)
#define TAMBERLIN_TARGET_ARMV8_CRYPTO __attribute__((target("crypto")))
#else
#define TAMBERLIN_TARGET_ARMV8_CRYPTO __attribute__((target("+crypto")))
#endif

namespace tamberlin {

struct CpuFeatures {
  // x86-64.
  // AES-NI, PCLMULQDQ, SSSE3 and SSE4.1 on 128-bit registers.
  bool aesni = false;
  // AVX with the OS saving the upper halves of the ymm registers (XCR0 bits 1 and 2), which VEX
  // encoding needs even on 128-bit registers; only probed, and only set, with aesni.
  bool avx = false;
  // VAES and VPCLMULQDQ on 256-bit registers with AVX2; implies aesni. Needs the OS to save the
  // upper halves of the ymm registers, which XGETBV reports.
  bool vaes = false;
  // AVX-512 F, VL, BW and DQ, with the OS saving the opmask registers, the upper halves of
  // zmm0-15 and zmm16-31 (XCR0 bits 5-7) besides the ymm state.
  bool avx512 = false;
  // MULX (BMI2) with ADCX and ADOX (ADX): a multiply that leaves the flags alone and two
  // independent carry chains. General-purpose registers only, so no OS support is involved.
  bool bmi2_adx = false;

  // AArch64, as the kernel reports them (it only reports what user space may run).
  // AESE, AESD, AESMC, AESIMC.
  bool aes = false;
  // PMULL and PMULL2 on 64-bit lanes.
  bool pmull = false;
  // SHA512H, SHA512H2, SHA512SU0, SHA512SU1.
  bool sha512 = false;
};

// Probed once per process; the same answer for every caller.
const CpuFeatures& cpu_features();

// Zeroes every vector register this processor and OS have: xmm0-15, their ymm upper halves and
// zmm16-31 where enabled on x86-64; v0-v7 and v16-v31 on AArch64 (v8-v15 are callee-saved there:
// the caller gets its own values back). Code outside the hardware paths calls it after work
// whose portable code moved secrets through vector registers.
void clear_vector_registers() noexcept;

}  // namespace tamberlin

#if TAMBERLIN_ARCH_X86_64
// Guards that zero the vector registers when a hardware path returns, whichever way it returns:
// the host saves register state to its stack and heap later (a deoptimization, a register
// spill), and round keys, H powers or keystream left in registers would go there with it.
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
#endif  // TAMBERLIN_ARCH_X86_64
