#include "implementations.h"

#include <cstring>

#include "cpu/cpu.h"

namespace tamberlin {

// The GCM paths but the portable reference (gcm.h) are declared here only: a new one is its file
// in gcm/, its declaration here and its line in the list below.

// The same bytes from 64-bit products only, for WebAssembly; four AES blocks to a pass.
extern const GcmImpl GCM_SOFT32;
// soft32 with eight AES blocks to a pass and four GHASH blocks at once in 128-bit vectors
// (SIMD128 in WebAssembly).
extern const GcmImpl GCM_SOFT32_WIDE;
// soft32wide's GHASH with eight AES blocks bitsliced over eight 128-bit vectors, their bytes
// moved by shuffles (SIMD128 in WebAssembly).
extern const GcmImpl GCM_SOFT128;
// AES-NI with PCLMULQDQ, 128-bit registers.
extern const GcmImpl GCM_AESNI;
// The same in VEX encoding; needs AVX besides.
extern const GcmImpl GCM_AESNI_AVX;
// VAES with VPCLMULQDQ on 256-bit registers.
extern const GcmImpl GCM_VAES;
// VAES with VPCLMULQDQ on 512-bit registers; needs AVX-512 (F, VL, BW, DQ) besides.
extern const GcmImpl GCM_VAES512;
// AArch64: AESE/AESMC with PMULL/PMULL2 (the ARMv8 Cryptography Extensions).
extern const GcmImpl GCM_ARMV8;

namespace {

// Natively soft128 is the fastest portable path: its eight-block AES over 128-bit vectors
// outweighs soft's 64x64 -> 128-bit GHASH products (AMD EPYC, TSC ticks per byte sealing 1 MiB:
// soft128 15.5, soft32wide 17.6, soft32 19.7, soft 19.9; npm run bench:native prints them). The
// same source runs on AArch64's 128-bit Advanced SIMD, which every AArch64 core has. In
// WebAssembly the 32-bit ones lead, soft128 where the module has SIMD128. The scalar module
// leaves the vector paths out: without SIMD128 their vectors become pairs of words and their
// shuffles byte moves, several times slower than soft32, and they would only swell the module.
// The SIMD128 module keeps only soft128 and soft32 beneath it: soft, with its 128-bit products as
// library calls, and soft32wide's AES are never picked there and would cost it 100 KiB's room.
// Every one of them runs natively in the tests and fuzzers, from the same source.
constexpr const GcmImpl* GCM_IMPLS[] = {
#if TAMBERLIN_ARCH_WASM32
#if defined(__wasm_simd128__)
    &GCM_SOFT32,
    &GCM_SOFT128,
#else
    &GCM_SOFT,
    &GCM_SOFT32,
#endif
#else
    &GCM_SOFT32,
    &GCM_SOFT,
    &GCM_SOFT32_WIDE,
    &GCM_SOFT128,
#endif
#if TAMBERLIN_ARCH_X86_64
    &GCM_AESNI,
    &GCM_AESNI_AVX,
    &GCM_VAES,
    &GCM_VAES512,
#endif
#if TAMBERLIN_ARCH_AARCH64
    &GCM_ARMV8,
#endif
};

// Likewise the ten-limb field of 32-bit products leads only in WebAssembly.
constexpr const CurveImpl* CURVE_IMPLS[] = {
#if TAMBERLIN_ARCH_WASM32
    &CURVE_PORTABLE,
    &CURVE_PORTABLE32,
#else
    &CURVE_PORTABLE32,
    &CURVE_PORTABLE,
#endif
#if TAMBERLIN_ARCH_X86_64
    &CURVE_ADX,
#endif
};

template <class Impl, std::size_t N>
struct Available {
  const Impl* impls[N];
  std::size_t count = 0;

  explicit Available(const Impl* const (&all)[N]) {
    for (const Impl* impl : all) {
      if (impl->available()) impls[count++] = impl;
    }
  }
  std::span<const Impl* const> span() const { return {impls, count}; }
};

// A test build may pin one implementation by name (TAMBERLIN_FORCE_GCM, TAMBERLIN_FORCE_CURVE);
// the shipped binary takes the fastest. Pinning one this processor lacks stops at once rather
// than testing another in its place.
template <class Impl>
const Impl& choose(std::span<const Impl* const> available, const char* forced) {
  if (forced == nullptr) return *available.back();
  for (const Impl* impl : available) {
    if (std::strcmp(impl->name, forced) == 0) return *impl;
  }
  __builtin_trap();
}

#ifdef TAMBERLIN_FORCE_GCM
constexpr const char* FORCED_GCM = TAMBERLIN_FORCE_GCM;
#else
constexpr const char* FORCED_GCM = nullptr;
#endif
#ifdef TAMBERLIN_FORCE_CURVE
constexpr const char* FORCED_CURVE = TAMBERLIN_FORCE_CURVE;
#else
constexpr const char* FORCED_CURVE = nullptr;
#endif

}  // namespace

std::span<const GcmImpl* const> gcm_registered() { return GCM_IMPLS; }
std::span<const CurveImpl* const> curve_registered() { return CURVE_IMPLS; }

// Function-local statics: the first callers race safely and all see one answer.
std::span<const GcmImpl* const> gcm_available() {
  static const Available available(GCM_IMPLS);
  return available.span();
}

std::span<const CurveImpl* const> curve_available() {
  static const Available available(CURVE_IMPLS);
  return available.span();
}

const GcmImpl& gcm_selected() {
  static const GcmImpl& chosen = choose(gcm_available(), FORCED_GCM);
  return chosen;
}

const CurveImpl& curve_selected() {
  static const CurveImpl& chosen = choose(curve_available(), FORCED_CURVE);
  return chosen;
}

}  // namespace tamberlin
