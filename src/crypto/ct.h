// Constant-time helpers shared by every primitive that touches secrets.
//
// Contract: a "bit" argument is 0 or 1; a "mask" is all zeros or all ones. No function here
// branches on or indexes memory by its arguments. Masks are formed by negating a bit through
// an opaque value so that the compiler cannot prove the operand is boolean and turn the
// select back into a branch.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef TAMBERLIN_CT_VALGRIND
#include <valgrind/memcheck.h>
#endif

namespace tamberlin::ct {

// Hides a value from the optimizer: it can no longer reason about its range.
inline std::uint64_t opaque(std::uint64_t v) {
  __asm__("" : "+r"(v));
  return v;
}

inline std::uint64_t mask_from_bit(std::uint64_t bit) { return 0 - opaque(bit); }

// 1 when v is zero, 0 otherwise.
inline std::uint64_t is_zero(std::uint64_t v) { return 1 ^ ((v | (0 - v)) >> 63); }

// Compares n bytes without an early exit; 1 when equal.
inline std::uint64_t bytes_equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<std::uint64_t>(a[i] ^ b[i]);
  return is_zero(opaque(diff));
}

// Makes public a value computed from secrets that the caller is told anyway (whether a message
// is authentic). The constant-time check, which runs every secret marked undefined under
// memcheck, then lets control flow depend on it; in every other build it is nothing.
inline void declassify([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) {
#ifdef TAMBERLIN_CT_VALGRIND
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#endif
}

// Zeroes memory in a way the compiler must keep even when the memory dies right after: the asm
// claims to read all memory through p, so the stores before it cannot be dropped as dead.
inline void wipe(void* p, std::size_t n) {
  __builtin_memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Holds a secret value and wipes it when it goes out of scope.
template <class T>
struct Wiped {
  T value;
  ~Wiped() { wipe(&value, sizeof value); }
};

}  // namespace tamberlin::ct
