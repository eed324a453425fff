// The prefault of large result arrays: it maps only pages wholly inside the array (its
// neighbours are the host's) and changes no byte, neither of fresh pages nor of written ones.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/platform_posix.h"

namespace tamberlin {
namespace {

TEST(HugePages, OfferedOnlyWhenTheChosenSettingGivesThemOnRequest) {
  const struct {
    const char* enabled;
    bool offered;
  } cases[] = {
      {"always [madvise] never\n", true},
      {"[always] madvise never\n", true},
      {"always madvise [never]\n", false},
      {"always madvise never\n", false},  // nothing chosen
      {"[always madvise never\n", false},  // unclosed
      {"never] [always\n", false},         // brackets out of order
      {"[madvise2] never\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::huge_pages_offered(c.enabled), c.offered) << c.enabled;
}

TEST(HugePages, SizeIsAPowerOfTwoAboveTheBasePage) {
  const struct {
    const char* text;
    std::size_t page;
    std::size_t size;
  } cases[] = {
      {"2097152\n", 4096, 2097152},
      {"536870912\n", 65536, 536870912},  // AArch64 with 64 KiB pages
      {"2097152", 4096, 2097152},
      {"4096\n", 4096, 0},                 // no larger than a page
      {"3145728\n", 4096, 0},              // not a power of two
      {"0\n", 4096, 0},
      {"\n", 4096, 0},
      {"", 4096, 0},
      {"2097152x\n", 4096, 0},
      {"-2097152\n", 4096, 0},
      {"99999999999999999999999\n", 4096, 0},  // would overflow
  };
  for (const auto& c : cases) EXPECT_EQ(platform::huge_page_size(c.text, c.page), c.size) << c.text;
}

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

std::string system_setting(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Kilobytes of huge pages mapped in the mappings that start inside [begin, end), from
// /proc/self/smaps (a call splits a mapping where its advice starts and ends).
std::size_t huge_kib_within(const std::uint8_t* begin, const std::uint8_t* end) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  std::size_t kib = 0;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%zx-%zx ", &from, &to) == 2 && line.find('-') < line.find(' ')) {
      inside = from >= reinterpret_cast<std::uintptr_t>(begin) && to <= reinterpret_cast<std::uintptr_t>(end);
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      kib += std::stoul(line.substr(14));
    }
  }
  return kib;
}

TEST(Prefault, AsksForHugePagesOnTheAlignedInteriorWhereTheSystemOffersThem) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t huge = platform::huge_page_size(
      system_setting("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"), page);
  if (!platform::huge_pages_offered(system_setting("/sys/kernel/mm/transparent_hugepage/enabled")) || huge == 0)
    GTEST_SKIP() << "this system gives no transparent huge pages on request";
  {
    // The system asked directly: it may have no free huge page at this moment.
    Mapping probe(2 * huge);
    ASSERT_NE(probe.base(), nullptr);
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(probe.base()) + huge - 1) & ~(huge - 1));
    if (::madvise(aligned, huge, MADV_HUGEPAGE) != 0) GTEST_SKIP() << "MADV_HUGEPAGE refused: " << errno;
    aligned[0] = 1;
    if (huge_kib_within(probe.base(), probe.base() + 2 * huge) == 0) GTEST_SKIP() << "the system had no free huge page to give";
  }
  // The array starts a little before a huge page boundary and ends a little after the second
  // boundary past it: two whole huge pages lie inside it, and parts of two more at its ends.
  const std::size_t length = 5 * huge;
  Mapping area(length);
  ASSERT_NE(area.base(), nullptr);
  const std::uintptr_t first = ((reinterpret_cast<std::uintptr_t>(area.base()) + huge - 1) & ~(huge - 1)) + huge;
  std::uint8_t* array = reinterpret_cast<std::uint8_t*>(first) - 100;
  const std::size_t array_length = 2 * huge + 200;
  platform::prefault_for_writing(array, array_length);
  const std::size_t kib = huge_kib_within(area.base(), area.base() + length);
  // Only the two wholly inside: the partial ones at either end are shared with neighbours.
  EXPECT_EQ(kib * 1024, 2 * huge);
  for (std::size_t i = 0; i < array_length; i += page) ASSERT_EQ(array[i], 0) << i;
}
#endif

}  // namespace
}  // namespace tamberlin
