#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "crypto/random/random.h"
#include "crypto/random/random_windows.h"

namespace tamberlin {
namespace {

// Every call either source receives, in order. The fakes never touch the buffer unless told
// to, so a request may claim far more bytes than exist behind its pointer.
struct Call {
  char source;  // 'B' for the system source, 'R' for the fallback
  std::uintptr_t offset;
  unsigned long length;
  bool operator==(const Call&) const = default;
};

struct Script {
  const std::uint8_t* base = nullptr;
  std::deque<std::uint32_t> statuses;  // one per system call; success once used up
  std::deque<bool> fallback_results;   // one per fallback call; success once used up
  bool fill = false;                   // the sources write their own mark into the buffer
  bool foreign_arguments = false;      // a system call came with a handle or other flags
  std::vector<Call> calls;
} script;

long fake_system(void* algorithm, unsigned char* buffer, unsigned long length, unsigned long flags) {
  if (algorithm != nullptr || flags != SYSTEM_PREFERRED_RNG) script.foreign_arguments = true;
  script.calls.push_back({'B', static_cast<std::uintptr_t>(buffer - script.base), length});
  std::uint32_t status = 0;
  if (!script.statuses.empty()) {
    status = script.statuses.front();
    script.statuses.pop_front();
  }
  if (script.fill && (status >> 30) != 3) std::memset(buffer, 'B', length);
  return static_cast<long>(status);
}

unsigned char fake_fallback(void* buffer, unsigned long length) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  script.calls.push_back({'R', static_cast<std::uintptr_t>(at - script.base), length});
  bool ok = true;
  if (!script.fallback_results.empty()) {
    ok = script.fallback_results.front();
    script.fallback_results.pop_front();
  }
  if (script.fill && ok) std::memset(buffer, 'R', length);
  return ok ? 1 : 0;
}

void start(const std::uint8_t* base, std::deque<std::uint32_t> statuses, std::deque<bool> fallback_results = {},
           bool fill = false) {
  script = Script{base, std::move(statuses), std::move(fallback_results), fill, false, {}};
}

// 0 when the request was served, else the code the caller reports.
std::uint32_t code_of(std::span<std::uint8_t> out) { return fill_random_from(fake_system, fake_fallback, out); }

constexpr std::uintptr_t CHUNK = 0xFFFFFFFF;

TEST(FillRandomWindows, OnlyErrorSeverityStatusesFallBack) {
  struct Case {
    std::uint32_t status;
    bool falls_back;
  };
  const Case cases[] = {
      {0x00000000, false},  // STATUS_SUCCESS
      {0x3FFFFFFF, false},  // highest success code
      {0x40000000, false},  // informational
      {0x80000005, false},  // warning (STATUS_BUFFER_OVERFLOW)
      {0xBFFFFFFF, false},  // highest warning code
      {0xC0000000, true},   // lowest error code
      {0xC0000001, true},   // STATUS_UNSUCCESSFUL
      {0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status);
    std::uint8_t nonce[12] = {};
    start(nonce, {c.status}, {}, true);
    EXPECT_EQ(code_of(nonce), 0u);
    EXPECT_FALSE(script.foreign_arguments);
    std::vector<Call> expected = {{'B', 0, 12}};
    if (c.falls_back) expected.push_back({'R', 0, 12});
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(std::string(nonce, nonce + 12), std::string(12, c.falls_back ? 'R' : 'B'));
  }
}

TEST(FillRandomWindows, BothFailingGivesTheStatusWithoutItsTopBit) {
  struct Case {
    std::uint32_t status;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0xC0000001, 1073741825},
      {0xC0000000, 1073741824},
      {0xC000000D, 1073741837},
      {0xFFFFFFFF, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::uint8_t nonce[12] = {};
    start(nonce, {c.status}, {false});
    EXPECT_EQ(code_of(nonce), c.code);
    EXPECT_EQ(script.calls, (std::vector<Call>{{'B', 0, 12}, {'R', 0, 12}}));
  }
}

// The chunk tests claim buffers of 4 GiB and more over a few real bytes; the fakes only record.
TEST(FillRandomWindows, LargeRequestsGoInChunksOfAtMost0xFFFFFFFF) {
  struct Case {
    std::uint64_t size;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {CHUNK, {{'B', 0, 0xFFFFFFFF}}},
      {CHUNK + 1, {{'B', 0, 0xFFFFFFFF}, {'B', CHUNK, 1}}},
      {2 * CHUNK + 5, {{'B', 0, 0xFFFFFFFF}, {'B', CHUNK, 0xFFFFFFFF}, {'B', 2 * CHUNK, 5}}},
  };
  std::uint8_t base[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    start(base, {});
    EXPECT_EQ(code_of(std::span<std::uint8_t>(base, c.size)), 0u);
    EXPECT_EQ(script.calls, c.calls);
  }
}

TEST(FillRandomWindows, FallbackServesOnlyTheFailedChunk) {
  std::uint8_t base[1];
  start(base, {0, 0xC0000001, 0});
  EXPECT_EQ(code_of(std::span<std::uint8_t>(base, 2 * CHUNK + 5)), 0u);
  EXPECT_EQ(script.calls, (std::vector<Call>{{'B', 0, 0xFFFFFFFF},
                                             {'B', CHUNK, 0xFFFFFFFF},
                                             {'R', CHUNK, 0xFFFFFFFF},
                                             {'B', 2 * CHUNK, 5}}));
}

TEST(FillRandomWindows, FailingChunkStopsTheRequest) {
  std::uint8_t base[1];
  start(base, {0, 0xC0000001}, {false});
  EXPECT_EQ(code_of(std::span<std::uint8_t>(base, 2 * CHUNK + 5)), 1073741825u);
  EXPECT_EQ(script.calls,
            (std::vector<Call>{{'B', 0, 0xFFFFFFFF}, {'B', CHUNK, 0xFFFFFFFF}, {'R', CHUNK, 0xFFFFFFFF}}));
}

TEST(FillRandomWindows, EmptyRequestCallsNothing) {
  std::uint8_t base[1];
  start(base, {0xC0000001}, {false});
  EXPECT_EQ(code_of(std::span<std::uint8_t>(base, std::size_t{0})), 0u);
  EXPECT_TRUE(script.calls.empty());
}

// The real sources: at least one must fill a buffer with bytes that differ between calls.
TEST(FillRandomWindows, SystemSourcesGiveDifferentBytes) {
  std::uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(fill_random(a), 0u);
  ASSERT_EQ(fill_random(b), 0u);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

  // The run-time loaded fallback on its own, as after a failing BCryptGenRandom.
  std::uint8_t c[32] = {}, d[32] = {};
  ASSERT_NE(system_fallback_random(c, sizeof c), 0);
  ASSERT_NE(system_fallback_random(d, sizeof d), 0);
  EXPECT_NE(std::memcmp(c, d, sizeof c), 0);
  EXPECT_NE(std::memcmp(a, c, sizeof a), 0);
}

}  // namespace
}  // namespace tamberlin
