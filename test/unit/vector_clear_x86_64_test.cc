// Every way out of every hardware GCM operation leaves the vector registers zero: the host saves
// registers to its memory later, and whatever a path left in them would go there. The registers
// are read right after each return, at lengths that take every early return and tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/gcm.h"
#include "crypto/gcm_impl.h"

namespace tamberlin {
namespace {

struct Call {
  const GcmImpl* impl;
  GcmState* state;
  std::uint8_t* data;
  std::size_t length;
  int op;
};

alignas(32) std::uint8_t captured[16][32];

// Runs one operation, then stores ymm0-15 (xmm0-15 alone without AVX). Nothing but the return
// lies between the operation's last instruction and the stores.
__attribute__((noinline)) void run_and_capture(const Call& c, bool avx) {
  static const std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  std::uint8_t block[16] = {7}, y[16] = {9};
  switch (c.op) {
    case 0: c.impl->init(*c.state, key); break;
    case 1: c.impl->encrypt_block(*c.state, block, block); break;
    case 2: c.impl->ctr(*c.state, block, c.data, c.data, c.length); break;
    case 3: c.impl->ghash(*c.state, y, c.data, c.length & ~std::size_t{15}); break;
    case 4: c.impl->seal(*c.state, block, c.data, c.data, y, c.length); break;
    case 5: c.impl->copy_ghash(*c.state, c.data, c.data + c.length + 64, y, c.length); break;
  }
  std::uint8_t(*out)[32] = captured;
  if (avx) {
    __asm__ __volatile__(
        "vmovdqu %%ymm0, 0(%0)\n\tvmovdqu %%ymm1, 32(%0)\n\tvmovdqu %%ymm2, 64(%0)\n\tvmovdqu %%ymm3, 96(%0)\n\t"
        "vmovdqu %%ymm4, 128(%0)\n\tvmovdqu %%ymm5, 160(%0)\n\tvmovdqu %%ymm6, 192(%0)\n\tvmovdqu %%ymm7, 224(%0)\n\t"
        "vmovdqu %%ymm8, 256(%0)\n\tvmovdqu %%ymm9, 288(%0)\n\tvmovdqu %%ymm10, 320(%0)\n\tvmovdqu %%ymm11, 352(%0)\n\t"
        "vmovdqu %%ymm12, 384(%0)\n\tvmovdqu %%ymm13, 416(%0)\n\tvmovdqu %%ymm14, 448(%0)\n\tvmovdqu %%ymm15, 480(%0)"
        :
        : "r"(out)
        : "memory");
  } else {
    __asm__ __volatile__(
        "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 32(%0)\n\tmovdqu %%xmm2, 64(%0)\n\tmovdqu %%xmm3, 96(%0)\n\t"
        "movdqu %%xmm4, 128(%0)\n\tmovdqu %%xmm5, 160(%0)\n\tmovdqu %%xmm6, 192(%0)\n\tmovdqu %%xmm7, 224(%0)\n\t"
        "movdqu %%xmm8, 256(%0)\n\tmovdqu %%xmm9, 288(%0)\n\tmovdqu %%xmm10, 320(%0)\n\tmovdqu %%xmm11, 352(%0)\n\t"
        "movdqu %%xmm12, 384(%0)\n\tmovdqu %%xmm13, 416(%0)\n\tmovdqu %%xmm14, 448(%0)\n\tmovdqu %%xmm15, 480(%0)"
        :
        : "r"(out)
        : "memory");
  }
}

constexpr const char* OPS[] = {"init", "encrypt_block", "ctr", "ghash", "seal", "copy_ghash"};

TEST(VectorClear, EveryHardwareOperationReturnsWithZeroRegisters) {
  bool any = false;
  for (const GcmImpl* impl : gcm_available()) {
    const std::string name = impl->name;
    // The hardware paths only: the portable ones keep nothing in vector registers by design.
    if (name != "aesni" && name != "vaes") continue;
    any = true;
    // The AES-NI path writes only the low halves; VAES clears whole ymm registers.
    const bool avx = name == "vaes";
    // On Windows the epilogue restores the caller's xmm6-15 (callee-saved there), which are not
    // the path's.
#ifdef _WIN32
    const int first_unsaved = 6, last_saved = 15;
#else
    const int first_unsaved = 16, last_saved = -1;
#endif
    GcmState state;
    impl->init(state, std::vector<std::uint8_t>(32, 0x42).data());
    for (int op = 0; op < 6; ++op) {
      for (std::size_t length : {0, 1, 15, 16, 17, 127, 128, 129, 255, 256, 257, 300, 4101}) {
        std::vector<std::uint8_t> data(2 * length + 128, 0x3C);
        run_and_capture(Call{impl, &state, data.data(), length, op}, avx);
        for (int r = 0; r < 16; ++r) {
          const std::size_t width = r >= first_unsaved && r <= last_saved ? 16 : 0;
          for (std::size_t i = width; i < (avx ? 32u : 16u); ++i) {
            if (captured[r][i] != 0) {
              ADD_FAILURE() << name << " " << OPS[op] << " of " << length << " left register " << r << " non-zero";
              r = 16;
              break;
            }
          }
        }
        if (op < 2) break;  // no length
      }
    }
  }
  if (!any) GTEST_SKIP() << "this processor runs no hardware GCM path";
}

}  // namespace
}  // namespace tamberlin
