#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "crypto/random_posix.h"

namespace tamberlin {
namespace {

int calls = 0;

ssize_t fails_with_eio(void*, std::size_t, unsigned) {
  ++calls;
  errno = EIO;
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

TEST(FillRandom, FailureCarriesTheSystemErrorCode) {
  std::uint8_t nonce[12];
  calls = 0;
  EXPECT_EQ(fill_random_from(fails_with_eio, nonce), std::uint32_t{EIO});
}

TEST(FillRandom, RetriesInterruptionsAndShortReadsUntilFull) {
  std::vector<std::uint8_t> buffer(12, 0);
  calls = 0;
  EXPECT_EQ(fill_random_from(interrupted_then_dribbles, buffer), 0u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(12, 0xA5));
  EXPECT_EQ(calls, 1 + 3);
}

TEST(FillRandom, EmptyRequestAsksNothing) {
  calls = 0;
  EXPECT_EQ(fill_random_from(fails_with_eio, {}), 0u);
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
