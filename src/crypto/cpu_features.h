// Which of the processor's AES, carry-less-multiply and wide-multiply instruction sets this
// process may use.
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

}  // namespace tamberlin
