#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/random/random.h"
#include "crypto/random/random_posix.h"

namespace tamberlin {
namespace {

int calls = 0;
int fail_errno = 0;

ssize_t fails_with_errno(void*, std::size_t, unsigned) {
  ++calls;
  errno = fail_errno;
  return -1;
}

// Interrupted once, then serves at most 5 bytes a call.
ssize_t interrupted_then_dribbles(void* buffer, std::size_t length, unsigned) {
  if (calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  std::size_t n = length < 5 ? length : 5;
  std::memset(buffer, 0xA5, n);
  return static_cast<ssize_t>(n);
}

// The code is what the caller reports, and 0 would report success over an unfilled buffer.
TEST(FillRandom, FailureCarriesTheSystemErrorCode) {
  struct Case {
    int set_errno;
    std::uint32_t code;
  } cases[] = {
      {EIO, 5},
      {ENOSYS, ENOSYS},
      {EFAULT, EFAULT},
      {0, EIO},  // a failure that left errno alone is still a failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set_errno);
    std::uint8_t nonce[12];
    calls = 0;
    fail_errno = c.set_errno;
    EXPECT_EQ(fill_random_from(fails_with_errno, nonce), c.code);
    EXPECT_EQ(calls, 1);
  }
}

TEST(FillRandom, RetriesInterruptionsAndShortReadsUntilFull) {
  std::vector<std::uint8_t> buffer(12, 0);
  calls = 0;
  EXPECT_EQ(fill_random_from(interrupted_then_dribbles, buffer), 0u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(12, 0xA5));
  EXPECT_EQ(calls, 1 + 3);
}

// A source that gives no bytes: each call in a row that does counts, and a byte resets the
// count. The script says what each call gives ('0' nothing, 'I' interrupted, 'B' one byte); past
// its end the fake fails with ENOSYS, so that a loop that never gives up fails here instead of
// hanging.
std::string script;

ssize_t scripted(void* buffer, std::size_t, unsigned) {
  const std::size_t at = static_cast<std::size_t>(calls++);
  if (at >= script.size()) {
    errno = ENOSYS;
    return -1;
  }
  if (script[at] == '0') return 0;
  if (script[at] == 'I') {
    errno = EINTR;
    return -1;
  }
  *static_cast<std::uint8_t*>(buffer) = 0x5A;
  return 1;
}

TEST(FillRandom, SourceGivingNoBytesOrInterruptedFailsAfterRandomStallsMaxCallsInARow) {
  const std::string stall(RANDOM_STALLS_MAX, '0');
  const std::string almost(RANDOM_STALLS_MAX - 1, '0');
  struct Case {
    const char* what;
    std::string script;
    std::uint32_t code;
  } cases[] = {
      {"never a byte", stall, EIO},
      {"one call short of the limit before each byte", almost + "B" + almost + "B" + almost + "B" + almost + "B", 0},
      {"the limit reached after a byte", "B" + stall, EIO},
      {"interrupted every time", std::string(RANDOM_STALLS_MAX, 'I'), EINTR},
      {"interruptions and empty calls count together", "I0I0I0I" + std::string(RANDOM_STALLS_MAX - 7, '0'), EIO},
      {"interruptions short of the limit", std::string(3, '0') + "IIII" + "B" + "IIIB" + "BB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> buffer(4, 0);
    calls = 0;
    script = c.script;
    EXPECT_EQ(fill_random_from(scripted, buffer), c.code);
    EXPECT_EQ(calls, static_cast<int>(c.script.size()));
    if (c.code == 0) {
      EXPECT_EQ(buffer, std::vector<std::uint8_t>(4, 0x5A));
    }
  }
}

TEST(FillRandom, EmptyRequestAsksNothing) {
  calls = 0;
  fail_errno = EIO;
  EXPECT_EQ(fill_random_from(fails_with_errno, {}), 0u);
  EXPECT_EQ(calls, 0);
}

TEST(FillRandom, SystemSourceGivesDifferentBytes) {
  std::uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(fill_random(a), 0u);
  ASSERT_EQ(fill_random(b), 0u);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
}  // namespace tamberlin
