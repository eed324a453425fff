#include "random_windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include "random.h"

namespace tamberlin {

static_assert(SYSTEM_PREFERRED_RNG == BCRYPT_USE_SYSTEM_PREFERRED_RNG);
static_assert(sizeof(long) == 4 && sizeof(unsigned long) == 4);

namespace {

// Error severity: both top bits of the status set. Informational and warning statuses still
// filled the buffer.
bool is_error(std::uint32_t status) { return (status >> 30) == 3; }

}  // namespace

// advapi32 is loaded on first need and never released, so the address stays valid.
unsigned char system_fallback_random(void* buffer, unsigned long length) {
  static const FallbackRandom loaded = []() -> FallbackRandom {
    HMODULE advapi = ::LoadLibraryW(L"advapi32.dll");
    if (advapi == nullptr) return nullptr;
    return reinterpret_cast<FallbackRandom>(reinterpret_cast<void*>(::GetProcAddress(advapi, "SystemFunction036")));
  }();
  return loaded != nullptr ? loaded(buffer, length) : 0;
}

std::uint32_t fill_random_from(SystemRandom system, FallbackRandom fallback, std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const std::size_t chunk = left < RANDOM_CHUNK_MAX ? left : RANDOM_CHUNK_MAX;
    const auto length = static_cast<unsigned long>(chunk);
    const auto status = static_cast<std::uint32_t>(system(nullptr, p, length, SYSTEM_PREFERRED_RNG));
    // The code of a failure is the first source's status without its top bit.
    if (is_error(status) && fallback(p, length) == 0) return status & 0x7FFFFFFF;
    p += chunk;
    left -= chunk;
  }
  return 0;
}

std::uint32_t fill_random(std::span<std::uint8_t> out) {
  return fill_random_from(::BCryptGenRandom, system_fallback_random, out);
}

}  // namespace tamberlin
