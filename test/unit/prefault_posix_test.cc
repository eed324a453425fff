// The prefault of large result arrays: it maps only pages wholly inside the array (its
// neighbours are the host's) and changes no byte, neither of fresh pages nor of written ones.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/platform.h"

namespace tamberlin {
namespace {

#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

class Mapping {
 public:
  explicit Mapping(std::size_t length) : length_(length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~Mapping() {
    if (base_ != nullptr) ::munmap(base_, length_);
  }
  std::uint8_t* base() const { return base_; }

  // Which pages are in memory now.
  std::vector<bool> resident() const {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(length_ / page);
    EXPECT_EQ(::mincore(base_, length_, in.data()), 0) << errno;
    std::vector<bool> out;
    for (unsigned char c : in) out.push_back((c & 1) != 0);
    return out;
  }

 private:
  std::size_t length_;
  std::uint8_t* base_;
};

TEST(Prefault, MapsOnlyTheWholePagesInsideAndKeepsEveryByte) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = 16;
  {
    // The system itself, asked directly: older kernels refuse the advice, and QEMU's user mode
    // accepts it and does nothing.
    Mapping probe(page);
    ASSERT_NE(probe.base(), nullptr);
    if (::madvise(probe.base(), page, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
      GTEST_SKIP() << "this kernel has no MADV_POPULATE_WRITE (Linux 5.14)";
    if (!probe.resident()[0]) GTEST_SKIP() << "this system accepts MADV_POPULATE_WRITE but maps nothing";
  }
  // An array starting and ending inside a page, on fresh memory: pages 0 and 15 are shared with
  // neighbours and must stay unmapped; pages 1 to 14 are the array's alone and get mapped.
  Mapping fresh(pages * page);
  ASSERT_NE(fresh.base(), nullptr);
  platform::prefault_for_writing(fresh.base() + 100, pages * page - 200);
  const std::vector<bool> resident = fresh.resident();
  for (std::size_t i = 0; i < pages; ++i) EXPECT_EQ(resident[i], i != 0 && i != pages - 1) << "page " << i;
  for (std::size_t i = 0; i < pages * page; ++i) ASSERT_EQ(fresh.base()[i], 0) << i;

  // Written memory keeps what it holds, inside the array and around it.
  Mapping written(pages * page);
  ASSERT_NE(written.base(), nullptr);
  for (std::size_t i = 0; i < pages * page; ++i) written.base()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  platform::prefault_for_writing(written.base() + 1, pages * page - 2);
  for (std::size_t i = 0; i < pages * page; ++i) ASSERT_EQ(written.base()[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;

  // An array within one page maps nothing.
  Mapping small(2 * page);
  ASSERT_NE(small.base(), nullptr);
  platform::prefault_for_writing(small.base() + page / 2, page);
  EXPECT_EQ(small.resident(), std::vector<bool>(2, false));
}
#endif

}  // namespace
}  // namespace tamberlin
