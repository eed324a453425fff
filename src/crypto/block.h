// The 128-bit block of AES, in which GHASH and GCM work too.
#pragma once

#include <cstddef>

namespace tamberlin {

inline constexpr std::size_t BLOCK_LEN = 16;

}  // namespace tamberlin
