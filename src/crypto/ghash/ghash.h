// GHASH (NIST SP 800-38D) in constant time from ordinary integer multiplications; no table is
// indexed by H or by the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../block.h"
#include "../cpu/cpu.h"

namespace tamberlin {

// H as a 128-bit integer read big-endian, so the coefficient of x^0 is the top bit of hi, and
// its powers laid out for ghash_soft32 (up to H^4: four blocks to a reduction) and ghash_soft32x4
// (up to H^16: sixteen).
struct alignas(16) GhashSoftKey {
  std::uint64_t hi;
  std::uint64_t lo;
  // For ghash_soft32: H^4..H^1, each as the words its block multiplies.
  struct Power {
    std::uint64_t words[6];
  } power[4];
  // For ghash_soft32x4, which takes sixteen blocks to a reduction: the 27 operands of its 16-bit
  // products, H^(16 - 4 g)..H^(13 - 4 g) in lanes 0..3 of wide[g].
  std::uint32_t wide[4][27][4];
};

// H and the powers ghash_soft and ghash_soft32 take.
void ghash_soft_init(GhashSoftKey& key, const std::uint8_t h[BLOCK_LEN]);
// The same and the operands of ghash_soft32x4, which only it needs: twelve more powers, a cost
// the paths without it need not pay on every message.
void ghash_soft32x4_init(GhashSoftKey& key, const std::uint8_t h[BLOCK_LEN]);

// y = (y XOR block) * H for each 16-byte block of data; length is a multiple of 16.
void ghash_soft(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                std::size_t length);

// The same from 64-bit products only: for targets whose widest native multiply gives 64 bits
// (WebAssembly), where the 128-bit products of ghash_soft are library calls.
void ghash_soft32(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                  std::size_t length);

// The same four blocks at a time, one to each 32-bit lane of 128-bit vectors (WebAssembly
// SIMD128), with one reduction for sixteen.
void ghash_soft32x4(const GhashSoftKey& key, std::uint8_t y[BLOCK_LEN], const std::uint8_t* data,
                    std::size_t length);

}  // namespace tamberlin

// The carry-less-multiply arithmetic the x86-64 GCM paths inline into their kernels.
#if TAMBERLIN_ARCH_X86_64
#include "ghash_hw.h"
#endif
