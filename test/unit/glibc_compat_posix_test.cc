// The stand-ins for what only a newer glibc has, against that glibc itself: the build machine's,
// reached with dlvsym. Calls by name bind to the stand-ins, linked into this program.
#include <cstddef>  // defines __GLIBC__ on glibc

#if (defined(__x86_64__) || defined(__aarch64__)) && defined(__GLIBC__)

#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

template <class F>
F* system_function(const char* name, const char* version) {
  return reinterpret_cast<F*>(::dlvsym(RTLD_DEFAULT, name, version));
}

#if defined(DLFO_STRUCT_HAS_EH_DBASE)
int global_in_program = 0;

void function_in_program() {}

TEST(GlibcCompat, FindObjectAgreesWithGlibc) {
  using FindObject = int(void*, dl_find_object*) noexcept;
  auto* system = system_function<FindObject>("_dl_find_object", "GLIBC_2.35");
  ASSERT_NE(system, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(&_dl_find_object), reinterpret_cast<void*>(system)) << "not the stand-in";
  int on_stack = 0;
  std::vector<unsigned char> on_heap(64);
  const struct {
    const char* where;
    void* address;
  } cases[] = {
      {"this program's code", reinterpret_cast<void*>(&function_in_program)},
      {"this program's data", &global_in_program},
      {"libc", reinterpret_cast<void*>(&::write)},
      {"libstdc++", reinterpret_cast<void*>(&std::terminate)},
      {"the vDSO", reinterpret_cast<void*>(::getauxval(AT_SYSINFO_EHDR) + 1)},
      {"the stack", &on_stack},
      {"the heap", on_heap.data()},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    dl_find_object expected{}, found{};
    int expected_status = system(c.address, &expected);
    ASSERT_EQ(_dl_find_object(c.address, &found), expected_status);
    if (expected_status != 0) continue;
    EXPECT_NE(found.dlfo_eh_frame, nullptr);
    EXPECT_EQ(found.dlfo_eh_frame, expected.dlfo_eh_frame);
    EXPECT_LE(found.dlfo_map_start, c.address);
    EXPECT_GT(found.dlfo_map_end, c.address);
  }
}
#endif

TEST(GlibcCompat, GetentropyAgreesWithGlibc) {
  using Getentropy = int(void*, std::size_t);
  auto* system = system_function<Getentropy>("getentropy", "GLIBC_2.25");
  ASSERT_NE(system, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(&::getentropy), reinterpret_cast<void*>(system)) << "not the stand-in";
  for (std::size_t length : {0, 1, 255, 256, 257, 4096}) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> expected(length + 1, 0), found(length + 1, 0);
    errno = 0;
    int expected_status = system(expected.data(), length);
    int expected_errno = errno;
    errno = 0;
    ASSERT_EQ(::getentropy(found.data(), length), expected_status);
    EXPECT_EQ(errno, expected_errno);
    // Nothing past the length is written; 32 or more fresh bytes are never all zero.
    EXPECT_EQ(found[length], 0);
    if (expected_status == 0 && length >= 32) {
      EXPECT_NE(std::vector<unsigned char>(found.begin(), found.begin() + 32), std::vector<unsigned char>(32, 0));
    }
  }
}

}  // namespace

#endif  // (__x86_64__ || __aarch64__) && __GLIBC__
