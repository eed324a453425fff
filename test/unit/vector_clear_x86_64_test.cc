// Every way out of every hardware GCM operation leaves the vector registers zero: the host saves
// registers to its memory later, and whatever a path left in them would go there. The registers
// are read right after each return, at lengths that take every early return and tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/gcm/gcm.h"
#include "crypto/implementations.h"

namespace tamberlin {
namespace {

struct Call {
  const GcmImpl* impl;
  GcmState* state;
  std::uint8_t* data;
  std::size_t length;
  int op;
};

// How much of the register file a path may write: xmm0-15, ymm0-15, or zmm0-31 with AVX-512.
enum class Width { XMM = 16, YMM = 32, ZMM = 64 };

alignas(64) std::uint8_t captured[32][64];

// Runs one operation, then stores the registers of the given width. Nothing but the return
// lies between the operation's last instruction and the stores.
__attribute__((noinline)) void run_and_capture(const Call& c, Width width) {
  static const std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  std::uint8_t block[16] = {7}, y[16] = {9};
  switch (c.op) {
    case 0: c.impl->init(*c.state, key); break;
    case 1: c.impl->encrypt_block(*c.state, block, block); break;
    case 2: c.impl->ctr(*c.state, block, c.data, c.data, c.length); break;
    case 3: c.impl->ghash(*c.state, y, c.data, c.length); break;
    case 4: c.impl->seal(*c.state, block, c.data, c.data, y, c.length); break;
    case 5: c.impl->copy_ghash(*c.state, c.data, c.data + c.length + 64, y, c.length); break;
  }
  std::uint8_t(*out)[64] = captured;
  if (width == Width::ZMM) {
    // EVEX stores: the whole of zmm0-15 (vzeroall must have cleared the upper halves too) and
    // zmm16-31, which vzeroall does not touch.
    __asm__ __volatile__(
        "vmovdqu64 %%zmm0, 0(%0)\n\tvmovdqu64 %%zmm1, 64(%0)\n\tvmovdqu64 %%zmm2, 128(%0)\n\t"
        "vmovdqu64 %%zmm3, 192(%0)\n\tvmovdqu64 %%zmm4, 256(%0)\n\tvmovdqu64 %%zmm5, 320(%0)\n\t"
        "vmovdqu64 %%zmm6, 384(%0)\n\tvmovdqu64 %%zmm7, 448(%0)\n\tvmovdqu64 %%zmm8, 512(%0)\n\t"
        "vmovdqu64 %%zmm9, 576(%0)\n\tvmovdqu64 %%zmm10, 640(%0)\n\tvmovdqu64 %%zmm11, 704(%0)\n\t"
        "vmovdqu64 %%zmm12, 768(%0)\n\tvmovdqu64 %%zmm13, 832(%0)\n\tvmovdqu64 %%zmm14, 896(%0)\n\t"
        "vmovdqu64 %%zmm15, 960(%0)\n\tvmovdqu64 %%zmm16, 1024(%0)\n\tvmovdqu64 %%zmm17, 1088(%0)\n\t"
        "vmovdqu64 %%zmm18, 1152(%0)\n\tvmovdqu64 %%zmm19, 1216(%0)\n\tvmovdqu64 %%zmm20, 1280(%0)\n\t"
        "vmovdqu64 %%zmm21, 1344(%0)\n\tvmovdqu64 %%zmm22, 1408(%0)\n\tvmovdqu64 %%zmm23, 1472(%0)\n\t"
        "vmovdqu64 %%zmm24, 1536(%0)\n\tvmovdqu64 %%zmm25, 1600(%0)\n\tvmovdqu64 %%zmm26, 1664(%0)\n\t"
        "vmovdqu64 %%zmm27, 1728(%0)\n\tvmovdqu64 %%zmm28, 1792(%0)\n\tvmovdqu64 %%zmm29, 1856(%0)\n\t"
        "vmovdqu64 %%zmm30, 1920(%0)\n\tvmovdqu64 %%zmm31, 1984(%0)"
        :
        : "r"(out)
        : "memory");
  } else if (width == Width::YMM) {
    __asm__ __volatile__(
        "vmovdqu %%ymm0, 0(%0)\n\tvmovdqu %%ymm1, 64(%0)\n\tvmovdqu %%ymm2, 128(%0)\n\tvmovdqu %%ymm3, 192(%0)\n\t"
        "vmovdqu %%ymm4, 256(%0)\n\tvmovdqu %%ymm5, 320(%0)\n\tvmovdqu %%ymm6, 384(%0)\n\tvmovdqu %%ymm7, 448(%0)\n\t"
        "vmovdqu %%ymm8, 512(%0)\n\tvmovdqu %%ymm9, 576(%0)\n\tvmovdqu %%ymm10, 640(%0)\n\tvmovdqu %%ymm11, 704(%0)\n\t"
        "vmovdqu %%ymm12, 768(%0)\n\tvmovdqu %%ymm13, 832(%0)\n\tvmovdqu %%ymm14, 896(%0)\n\tvmovdqu %%ymm15, 960(%0)"
        :
        : "r"(out)
        : "memory");
  } else {
    __asm__ __volatile__(
        "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 64(%0)\n\tmovdqu %%xmm2, 128(%0)\n\tmovdqu %%xmm3, 192(%0)\n\t"
        "movdqu %%xmm4, 256(%0)\n\tmovdqu %%xmm5, 320(%0)\n\tmovdqu %%xmm6, 384(%0)\n\tmovdqu %%xmm7, 448(%0)\n\t"
        "movdqu %%xmm8, 512(%0)\n\tmovdqu %%xmm9, 576(%0)\n\tmovdqu %%xmm10, 640(%0)\n\tmovdqu %%xmm11, 704(%0)\n\t"
        "movdqu %%xmm12, 768(%0)\n\tmovdqu %%xmm13, 832(%0)\n\tmovdqu %%xmm14, 896(%0)\n\tmovdqu %%xmm15, 960(%0)"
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
    // Every other name is checked, so that a new hardware path cannot be left out by mistake.
    if (name.starts_with("soft")) continue;
    any = true;
    // The AES-NI path in SSE encoding writes only the low halves; its VEX build and VAES clear
    // whole ymm registers, the 512-bit path all 32 zmm registers whole.
    const Width width = name == "vaes512" ? Width::ZMM : name == "aesni" ? Width::XMM : Width::YMM;
    const int registers = width == Width::ZMM ? 32 : 16;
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
      // The kernels take whole blocks, the fused ones whole batches, at least one: every short
      // run and every batch width's edges.
      for (std::size_t blocks : {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 68, 257}) {
        const std::size_t length = op >= 4 ? 16 * blocks - 16 * blocks % impl->batch : 16 * blocks;
        if (length == 0 && op >= 4) continue;
        std::vector<std::uint8_t> data(2 * length + 128, 0x3C);
        run_and_capture(Call{impl, &state, data.data(), length, op}, width);
        for (int r = 0; r < registers; ++r) {
          const std::size_t saved = r >= first_unsaved && r <= last_saved ? 16 : 0;
          for (std::size_t i = saved; i < static_cast<std::size_t>(width); ++i) {
            if (captured[r][i] != 0) {
              ADD_FAILURE() << name << " " << OPS[op] << " of " << length << " left register " << r << " non-zero";
              r = registers;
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
