// fill_random on Linux: getrandom(2), with the system call injectable for tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamberlin {

using GetRandom = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);

// Calls in a row that may give no bytes (0, or interrupted by a signal) before the source counts
// as failed: a getrandom that keeps returning 0 or EINTR would otherwise be retried for ever.
inline constexpr int RANDOM_STALLS_MAX = 8;

// errno of the failing call; after RANDOM_STALLS_MAX calls in a row without a byte, EINTR when
// the last was interrupted and EIO when it gave nothing.
std::uint32_t fill_random_from(GetRandom source, std::span<std::uint8_t> out);

}  // namespace tamberlin
