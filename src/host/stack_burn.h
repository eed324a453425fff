// Leaves nothing of a call behind on the stack or in the vector registers once it has returned:
// compiler spills, locals of the primitives and the unwinder's copies of registers all lie below
// the native callback's frame, and the primitives' portable code moves keys through xmm
// registers too.
#pragma once

#include <cstddef>

// clear_vector_registers, which the library offers beside its hardware paths.
#include "crypto/cpu/cpu.h"

namespace tamberlin {

// How far below the native callback's frame one call's own frames reach, with room to spare.
// Measured by painting the stack and running every operation on every path, successes and
// refusals, at lengths across all batch widths (test/unit/stack_burn_test.cc prints each depth
// and fails when an operation's deepest, plus the handlers' frames and a margin of half as much
// again, exceeds its burn).
//
// A refusal unwinds, and the unwinder and the fault report reach deepest: on Linux x86-64 with
// gcc 12 the first refused opening of a process, about 9.8 KiB; the mingw-w64 build under wine
// 16.4 KiB (the SEH unwinder keeps whole register contexts on the stack). After any call that
// ends without a result the whole STACK_BURN_BYTES is burnt.
inline constexpr std::size_t STACK_BURN_BYTES = 32 * 1024;

// After a call that returns its result, only what that operation's successful paths reach:
// zeroing 32 KiB costs about 0.5 us, a third of to_x25519_priv. Deepest successes measured (Linux
// x86-64 gcc 12 Release and Debug, the mingw-w64 build under wine, AArch64 under QEMU): the secret
// key conversion 1.3-1.7 KiB (SHA-512), the public one 1.2-1.8 KiB (the 32-bit field), sealing
// 7.1-8.6 KiB and opening 7.1-8.5 KiB (the bitsliced AES with the 32-bit field); mingw-w64 is the
// deepest each time.
// A sanitizer's redzones and shadow calls deepen every frame past these, so its builds burn the
// whole size after every call.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAMBERLIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TAMBERLIN_SANITIZED 1
#endif
#endif
#ifdef TAMBERLIN_SANITIZED
inline constexpr std::size_t BURN_AFTER_SECRET_CONVERSION = STACK_BURN_BYTES;
inline constexpr std::size_t BURN_AFTER_PUBLIC_CONVERSION = STACK_BURN_BYTES;
inline constexpr std::size_t BURN_AFTER_SEAL = STACK_BURN_BYTES;
inline constexpr std::size_t BURN_AFTER_OPEN = STACK_BURN_BYTES;
#else
inline constexpr std::size_t BURN_AFTER_SECRET_CONVERSION = 4608;
inline constexpr std::size_t BURN_AFTER_PUBLIC_CONVERSION = 5 * 1024;
inline constexpr std::size_t BURN_AFTER_SEAL = 16 * 1024;
inline constexpr std::size_t BURN_AFTER_OPEN = 16 * 1024;
#endif

// Zeroes `bytes` below the caller's frame, then the vector registers. Called from the frame the
// work was called from, after the work has returned, so it covers every frame the work used.
void burn_stack_and_registers(std::size_t bytes = STACK_BURN_BYTES) noexcept;

// Burns when the scope that declares it ends, whichever way it ends: the whole STACK_BURN_BYTES
// unless `succeeded` was called first.
class BurnOnReturn {
 public:
  explicit BurnOnReturn(std::size_t after_success) noexcept : after_success_(after_success) {}
  BurnOnReturn(const BurnOnReturn&) = delete;
  BurnOnReturn& operator=(const BurnOnReturn&) = delete;
  ~BurnOnReturn() { burn_stack_and_registers(bytes_); }
  void succeeded() noexcept { bytes_ = after_success_; }

 private:
  std::size_t after_success_;
  std::size_t bytes_ = STACK_BURN_BYTES;
};

}  // namespace tamberlin
