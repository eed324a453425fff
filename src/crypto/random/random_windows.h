// fill_random on Windows: BCryptGenRandom, falling back to RtlGenRandom, both injectable for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamberlin {

// The shapes of BCryptGenRandom (returns an NTSTATUS) and of RtlGenRandom (advapi32's
// SystemFunction036, returns a BOOLEAN), spelt without the Windows headers; on 64-bit Windows
// long is 32 bits and there is a single calling convention.
using SystemRandom = long (*)(void* algorithm, unsigned char* buffer, unsigned long length, unsigned long flags);
using FallbackRandom = unsigned char (*)(void* buffer, unsigned long length);

// BCRYPT_USE_SYSTEM_PREFERRED_RNG: no algorithm handle needed.
inline constexpr unsigned long SYSTEM_PREFERRED_RNG = 0x00000002;
// Both sources take a 32-bit length.
inline constexpr std::size_t RANDOM_CHUNK_MAX = 0xFFFFFFFF;

// 0, or the failing BCryptGenRandom status AND 0x7FFFFFFF when the fallback failed too.
std::uint32_t fill_random_from(SystemRandom system, FallbackRandom fallback, std::span<std::uint8_t> out);

// advapi32's RtlGenRandom, loaded on first use; 0 (failure) when it cannot be had.
unsigned char system_fallback_random(void* buffer, unsigned long length);

}  // namespace tamberlin
