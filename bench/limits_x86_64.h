// The core's own limits for GCM: tight loops of the instructions the hardware paths are made of,
// with enough independent chains that only throughput counts. Per 16-byte block AES-256 takes 14
// AESENC(LAST) and GHASH 3 carry-less products (Karatsuba; the reduction, one or two per batch,
// is left out). The 128-bit loops issue them on xmm registers, one block each; the 512-bit loop
// on zmm registers, four blocks each, as the VAES/AVX-512 path does. What a stitched loop reaches
// at best is the mixed figure; a path's ticks per byte divided into it is its share of the limit.
// Each function runs `blocks` blocks' worth (a multiple of 8 for xmm, of 32 for zmm).
#pragma once

namespace tamberlin_bench {

// 14 AESENC over 8 chains per 8 blocks, alone.
__attribute__((target("aes,pclmul"))) inline void limit_aesenc(int blocks) {
  for (int b = 0; b < blocks; b += 8) {
    __asm__ __volatile__(
        ".rept 14\n\t"
        "aesenc %%xmm8, %%xmm0\n\taesenc %%xmm8, %%xmm1\n\taesenc %%xmm8, %%xmm2\n\taesenc %%xmm8, %%xmm3\n\t"
        "aesenc %%xmm8, %%xmm4\n\taesenc %%xmm8, %%xmm5\n\taesenc %%xmm8, %%xmm6\n\taesenc %%xmm8, %%xmm7\n\t"
        ".endr" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  }
}

// 24 products into 8 destinations per 8 blocks, each written from its own source, alone.
__attribute__((target("aes,pclmul"))) inline void limit_pclmulqdq(int blocks) {
  for (int b = 0; b < blocks; b += 8) {
    __asm__ __volatile__(
        ".rept 3\n\t"
        "movdqa %%xmm8, %%xmm0\n\tpclmulqdq $0x00, %%xmm9, %%xmm0\n\t"
        "movdqa %%xmm8, %%xmm1\n\tpclmulqdq $0x11, %%xmm9, %%xmm1\n\t"
        "movdqa %%xmm8, %%xmm2\n\tpclmulqdq $0x00, %%xmm10, %%xmm2\n\t"
        "movdqa %%xmm8, %%xmm3\n\tpclmulqdq $0x11, %%xmm10, %%xmm3\n\t"
        "movdqa %%xmm8, %%xmm4\n\tpclmulqdq $0x00, %%xmm11, %%xmm4\n\t"
        "movdqa %%xmm8, %%xmm5\n\tpclmulqdq $0x11, %%xmm11, %%xmm5\n\t"
        "movdqa %%xmm8, %%xmm6\n\tpclmulqdq $0x00, %%xmm12, %%xmm6\n\t"
        "movdqa %%xmm8, %%xmm7\n\tpclmulqdq $0x11, %%xmm12, %%xmm7\n\t"
        ".endr" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  }
}

// Both mixed: 14 rounds over 8 chains per 8 blocks, the 24 products spread two a round over the
// first twelve, as the stitched loop spreads its hashing.
__attribute__((target("aes,pclmul"))) inline void limit_stitched(int blocks) {
  for (int b = 0; b < blocks; b += 8) {
    __asm__ __volatile__(
        ".rept 12\n\t"
        "aesenc %%xmm8, %%xmm0\n\taesenc %%xmm8, %%xmm1\n\taesenc %%xmm8, %%xmm2\n\taesenc %%xmm8, %%xmm3\n\t"
        "aesenc %%xmm8, %%xmm4\n\taesenc %%xmm8, %%xmm5\n\taesenc %%xmm8, %%xmm6\n\taesenc %%xmm8, %%xmm7\n\t"
        "movdqa %%xmm13, %%xmm9\n\tpclmulqdq $0x00, %%xmm14, %%xmm9\n\t"
        "movdqa %%xmm13, %%xmm10\n\tpclmulqdq $0x11, %%xmm14, %%xmm10\n\t"
        ".endr\n\t"
        ".rept 2\n\t"
        "aesenc %%xmm8, %%xmm0\n\taesenc %%xmm8, %%xmm1\n\taesenc %%xmm8, %%xmm2\n\taesenc %%xmm8, %%xmm3\n\t"
        "aesenc %%xmm8, %%xmm4\n\taesenc %%xmm8, %%xmm5\n\taesenc %%xmm8, %%xmm6\n\taesenc %%xmm8, %%xmm7\n\t"
        ".endr" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm9", "xmm10");
  }
}

// The same mix on zmm registers: 14 rounds of VAESENC over 8 chains of four blocks per 32 blocks,
// the 24 VPCLMULQDQ spread two a round over the first twelve. Only on processors with VAES,
// VPCLMULQDQ and AVX-512F.
__attribute__((target("vaes,vpclmulqdq,avx512f"))) inline void limit_stitched512(int blocks) {
  for (int b = 0; b < blocks; b += 32) {
    __asm__ __volatile__(
        ".rept 12\n\t"
        "vaesenc %%zmm8, %%zmm0, %%zmm0\n\tvaesenc %%zmm8, %%zmm1, %%zmm1\n\t"
        "vaesenc %%zmm8, %%zmm2, %%zmm2\n\tvaesenc %%zmm8, %%zmm3, %%zmm3\n\t"
        "vaesenc %%zmm8, %%zmm4, %%zmm4\n\tvaesenc %%zmm8, %%zmm5, %%zmm5\n\t"
        "vaesenc %%zmm8, %%zmm6, %%zmm6\n\tvaesenc %%zmm8, %%zmm7, %%zmm7\n\t"
        "vpclmulqdq $0x00, %%zmm14, %%zmm13, %%zmm9\n\t"
        "vpclmulqdq $0x11, %%zmm14, %%zmm13, %%zmm10\n\t"
        ".endr\n\t"
        ".rept 2\n\t"
        "vaesenc %%zmm8, %%zmm0, %%zmm0\n\tvaesenc %%zmm8, %%zmm1, %%zmm1\n\t"
        "vaesenc %%zmm8, %%zmm2, %%zmm2\n\tvaesenc %%zmm8, %%zmm3, %%zmm3\n\t"
        "vaesenc %%zmm8, %%zmm4, %%zmm4\n\tvaesenc %%zmm8, %%zmm5, %%zmm5\n\t"
        "vaesenc %%zmm8, %%zmm6, %%zmm6\n\tvaesenc %%zmm8, %%zmm7, %%zmm7\n\t"
        ".endr\n\t"
        "vzeroupper" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm9", "xmm10");
  }
}

}  // namespace tamberlin_bench
