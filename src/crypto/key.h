// The 32-byte key values that travel between the conversions, key agreement and sealing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ct.h"

namespace tamberlin {

inline constexpr std::size_t KEY_LEN = 32;

// Seeds, secrets and message keys pass through this type, so every copy is wiped on release;
// public keys share it because telling the two apart buys nothing.
struct Key {
  std::uint8_t bytes[KEY_LEN];
  ~Key() { ct::wipe(bytes, sizeof bytes); }
};

}  // namespace tamberlin
