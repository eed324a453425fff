// The operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace tamberlin {

// Fills the whole buffer and gives 0, or gives the system's error code (never 0) and leaves the
// buffer's contents unspecified.
std::uint32_t fill_random(std::span<std::uint8_t> out);

}  // namespace tamberlin
