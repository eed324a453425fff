// What lets the Linux addon load on glibc 2.17 and later although a newer glibc builds it. The
// addon's own code, the static C++ runtime and GCC's unwinder would each bind every glibc function
// at the newest version the build machine has. cmake/glibc-compat.cmake links this file into the
// addon and routes the calls; test/js/binary.test.js reads the imports that result.
#include <cstddef>  // defines __GLIBC__ on glibc

#if (defined(__x86_64__) || defined(__aarch64__)) && defined(__GLIBC__)

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// glibc 2.34 moved libdl and libpthread into libc.so.6 under new versions and kept the first
// ones, which older systems have in libdl.so.2 and libpthread.so.0 (both named as needed by the
// link). The linker's --wrap=NAME sends every call of NAME, the runtime's as well, to __wrap_NAME:
// a jump to the first version. A jump keeps the caller's return address, from which dlopen and
// dlsym tell the calling module. The names are the ones cmake/glibc-compat.cmake wraps. The first
// version is the processor's first glibc: 2.2.5 on x86-64, 2.17 on AArch64.
#if defined(__x86_64__)
#define TAMBERLIN_GLIBC_FIRST "GLIBC_2.2.5"
#define TAMBERLIN_TAIL_CALL(target) "\tjmp " target "@PLT\n"
#else
#define TAMBERLIN_GLIBC_FIRST "GLIBC_2.17"
// B to a symbol of another module goes through its PLT entry.
#define TAMBERLIN_TAIL_CALL(target) "\tb " target "\n"
#endif
#define TAMBERLIN_FIRST_VERSION(name)                                         \
  __asm__(".symver tamberlin_glibc_" #name ", " #name "@" TAMBERLIN_GLIBC_FIRST "\n" \
          ".pushsection .text\n"                                             \
          ".globl __wrap_" #name "\n"                                        \
          ".hidden __wrap_" #name "\n"                                       \
          ".type __wrap_" #name ", @function\n"                              \
          "__wrap_" #name ":\n"                                              \
          TAMBERLIN_TAIL_CALL("tamberlin_glibc_" #name)                      \
          ".size __wrap_" #name ", . - __wrap_" #name "\n"                   \
          ".popsection\n")

TAMBERLIN_FIRST_VERSION(dlopen);
TAMBERLIN_FIRST_VERSION(dlsym);
TAMBERLIN_FIRST_VERSION(dlclose);
TAMBERLIN_FIRST_VERSION(dlerror);
TAMBERLIN_FIRST_VERSION(dladdr);
// The unwinder's, weak there so that it also runs without threads: pthread_once guards its
// register table, and __pthread_key_create's presence means "threads are linked in". Through the
// jumps they are always there, as libpthread.so.0 is needed; under Node threads always run.
TAMBERLIN_FIRST_VERSION(pthread_once);
TAMBERLIN_FIRST_VERSION(__pthread_key_create);

// What only a newer glibc has is defined here instead, hidden: the addon then never asks for it.

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
extern "C" {
// glibc 2.32 sets it while the process has one thread, and libstdc++ then counts references
// without atomics. Always 0, libstdc++ always uses them, which is right however many threads run.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
#endif

namespace {

// The getrandom system call: glibc's own wrapper came with 2.25.
long system_getrandom(void* buffer, std::size_t length) {
  return ::syscall(SYS_getrandom, buffer, length, 0UL);
}

#if defined(DLFO_STRUCT_HAS_EH_DBASE)
struct ObjectQuery {
  std::uintptr_t address;
  dl_find_object* result;
};

int find_object_in(dl_phdr_info* info, std::size_t, void* data) {
  auto* query = static_cast<ObjectQuery*>(data);
  std::uintptr_t start = UINTPTR_MAX, end = 0;
  bool holds = false;
  void* eh_frame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD) {
      std::uintptr_t low = info->dlpi_addr + segment.p_vaddr;
      std::uintptr_t high = low + segment.p_memsz;
      if (low < start) start = low;
      if (high > end) end = high;
      if (query->address >= low && query->address < high) holds = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(info->dlpi_addr + segment.p_vaddr);
    }
  }
  if (!holds) return 0;
  *query->result = dl_find_object{};
  query->result->dlfo_map_start = reinterpret_cast<void*>(start);
  query->result->dlfo_map_end = reinterpret_cast<void*>(end);
  query->result->dlfo_eh_frame = eh_frame;
  return 1;
}
#endif

}  // namespace

extern "C" {

#if defined(DLFO_STRUCT_HAS_EH_DBASE)
// GCC's unwinder, built against glibc 2.35 or later, finds each frame's unwind table only through
// _dl_find_object: when that fails, the frame has none, and no exception gets past it. This one
// looks through the loaded objects with dl_iterate_phdr, as the unwinder did before. It gives what
// the unwinder reads, the frame table, and the object's extent; no link map.
__attribute__((visibility("hidden"))) int _dl_find_object(void* address, dl_find_object* result) noexcept {
  ObjectQuery query{reinterpret_cast<std::uintptr_t>(address), result};
  return ::dl_iterate_phdr(find_object_in, &query) != 0 ? 0 : -1;
}
#endif

// libstdc++'s std::random_device brings these along (glibc 2.25 and 2.36); the addon never makes
// one, yet they keep glibc's meaning.
__attribute__((visibility("hidden"))) int getentropy(void* buffer, std::size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  auto* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    long got = system_getrandom(p, length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += got;
    length -= static_cast<std::size_t>(got);
  }
  return 0;
}

// Like glibc's, it cannot fail: without a random source it ends the process.
__attribute__((visibility("hidden"))) std::uint32_t arc4random() noexcept {
  std::uint32_t value;
  if (getentropy(&value, sizeof value) != 0) std::abort();
  return value;
}

}  // extern "C"

#endif  // (__x86_64__ || __aarch64__) && __GLIBC__
