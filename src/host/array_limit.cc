#include "host/array_limit.h"

#include <atomic>
#include <cstdint>

#include "host/napi_table.h"
#include "host/status.h"

namespace tamberlin {

namespace {
static_assert(sizeof(std::size_t) >= 8, "the limits below are those of 64-bit hosts");

// V8's largest typed array on each Node line, found on the releases: 2^31 - 1 up to 13, 2^32 - 1
// on 14, 2^32 from 15 to 21, and from 22 on V8's largest ArrayBuffer, 2^53 - 1.
std::size_t limit_of_line(std::uint32_t major) {
  if (major < 14) return SMALLEST_ARRAY_LIMIT;
  if (major == 14) return 0xFFFFFFFF;
  if (major < 22) return std::size_t{1} << 32;
  return (std::size_t{1} << 53) - 1;
}

// 0 until first asked; every thread that asks finds the same value.
std::atomic<std::size_t> known_limit{0};
}  // namespace

std::size_t largest_byte_array(napi_env env) {
  std::size_t limit = known_limit.load(std::memory_order_relaxed);
  if (limit != 0) return limit;
  const napi_node_version* version = nullptr;
  expect_ok(napi().get_node_version(env, &version));
  limit = limit_of_line(version->major);
  known_limit.store(limit, std::memory_order_relaxed);
  return limit;
}

}  // namespace tamberlin
