// SHA-512 (FIPS 180-4), one-shot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamberlin {

inline constexpr std::size_t SHA512_LEN = 64;

void sha512(const std::uint8_t* message, std::size_t length, std::uint8_t digest[SHA512_LEN]);

}  // namespace tamberlin
