// AES-256 counter mode and GHASH on AES-NI and PCLMULQDQ with 128-bit registers: eight blocks
// in flight, hashed with one reduction per eight. Sealing stitches the two: the ciphertext of
// one batch is hashed while the rounds of the next run.
//
// The kernels are built twice from one source: in legacy SSE encoding for any processor with
// AES-NI, and in VEX encoding where AVX is there. VEX has three-operand forms, so the compiler
// needs no register copies before each destructive operation, and it frees registers under the
// pressure of the stitched loop.
#include <immintrin.h>

#include <cstring>

#include "../aes/aes.h"
#include "../cpu/cpu.h"
#include "gcm.h"
#include "gcm_hw_key.h"
#include "../ghash/ghash.h"

namespace tamberlin {
namespace {

constexpr int WIDE = 8;
using Powers = ghash_hw::Powers<WIDE>;

struct AesniState {
  AesHwKey aes;
  // H^1 as ghash_hw::hash_key stores it; higher powers are built per call.
  alignas(16) std::uint8_t h[16];
};

const AesniState& view(const GcmState& s) { return *std::launder(reinterpret_cast<const AesniState*>(s.bytes)); }

const __m128i* ptr(const std::uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
__m128i* ptr(std::uint8_t* p) { return reinterpret_cast<__m128i*>(p); }

TAMBERLIN_TARGET_AESNI void init(GcmState& state, const std::uint8_t key[32]) {
  const ClearXmmOnExit clear;
  AesniState* s = gcm_emplace<AesniState>(state);
  gcm_hw_key(s->aes, s->h, key);
}

void encrypt_block(const GcmState& state, const std::uint8_t in[16], std::uint8_t out[16]) {
  const ClearXmmOnExit clear;
  aes_hw_encrypt_block(view(state).aes, in, out);
}

namespace sse {
#define TAMBERLIN_GCM128_TARGET TAMBERLIN_TARGET_AESNI
#define TAMBERLIN_GCM128_INLINE TAMBERLIN_INLINE_AESNI
using ClearOnExit = ClearXmmOnExit;
#include "gcm_aesni_kernels.h"
#undef TAMBERLIN_GCM128_TARGET
#undef TAMBERLIN_GCM128_INLINE
}  // namespace sse

// VEX code zeroes the upper halves of the ymm registers it writes; vzeroall clears them all and
// leaves the upper state clean for any legacy SSE code that runs next.
namespace avx {
#define TAMBERLIN_GCM128_TARGET TAMBERLIN_TARGET_AESNI_AVX
#define TAMBERLIN_GCM128_INLINE inline __attribute__((always_inline)) TAMBERLIN_TARGET_AESNI_AVX
using ClearOnExit = ClearYmmOnExit;
#include "gcm_aesni_kernels.h"
#undef TAMBERLIN_GCM128_TARGET
#undef TAMBERLIN_GCM128_INLINE
}  // namespace avx

bool available() { return cpu_features().aesni; }
bool available_avx() { return cpu_features().aesni && cpu_features().avx; }

}  // namespace

extern const GcmImpl GCM_AESNI = {"aesni",    available, init,      encrypt_block,   sse::ctr,
                                  sse::ghash, sse::seal, sse::copy_ghash, WIDE * 16};
extern const GcmImpl GCM_AESNI_AVX = {"aesni_avx", available_avx, init,      encrypt_block,   avx::ctr,
                                      avx::ghash,  avx::seal,     avx::copy_ghash, WIDE * 16};

}  // namespace tamberlin
