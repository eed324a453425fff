#include "random_posix.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "random.h"

namespace tamberlin {

std::uint32_t fill_random_from(GetRandom source, std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  std::size_t left = out.size();
  int stalls = 0;
  while (left > 0) {
    ssize_t got = source(p, left, 0);
    if (got < 0 && errno != EINTR) return errno != 0 ? static_cast<std::uint32_t>(errno) : EIO;
    if (got <= 0) {
      // Interrupted, or no bytes: worth another try, but not for ever.
      if (++stalls == RANDOM_STALLS_MAX) return got < 0 ? EINTR : EIO;
      continue;
    }
    // getrandom may return fewer bytes than asked when a signal arrives mid-way.
    stalls = 0;
    p += got;
    left -= static_cast<std::size_t>(got);
  }
  return 0;
}

namespace {

// The system call itself: glibc's getrandom() came with 2.25, and the addon loads on older ones.
// Like that wrapper, -1 with errno on failure.
ssize_t system_getrandom(void* buffer, std::size_t length, unsigned flags) {
  return ::syscall(SYS_getrandom, buffer, length, static_cast<unsigned long>(flags));
}

}  // namespace

std::uint32_t fill_random(std::span<std::uint8_t> out) { return fill_random_from(system_getrandom, out); }

}  // namespace tamberlin
