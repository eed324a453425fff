#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdlib>

#include "host/fault.h"
#include "host/platform.h"
#include "host/platform_posix.h"

namespace tamberlin::platform {

// An undefined instruction, so that the process dies of SIGILL on every processor: GCC's trap is
// UD2 on x86-64 but BRK, a breakpoint (SIGTRAP), on AArch64.
void end_process_now() noexcept {
#if defined(__aarch64__)
  __asm__ __volatile__("udf #0");
  __builtin_unreachable();
#else
  __builtin_trap();
#endif
}

bool huge_pages_offered(std::string_view enabled) noexcept {
  const std::size_t open = enabled.find('[');
  const std::size_t close = enabled.find(']', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  const std::string_view chosen = enabled.substr(open + 1, close - open - 1);
  return chosen == "always" || chosen == "madvise";
}

std::size_t huge_page_size(std::string_view pmd_size, std::size_t page) noexcept {
  std::size_t value = 0;
  std::size_t digits = 0;
  for (char c : pmd_size) {
    if (c == '\n' && digits > 0) break;
    if (c < '0' || c > '9' || digits == 19) return 0;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    ++digits;
  }
  const bool power_of_two = value != 0 && (value & (value - 1)) == 0;
  return power_of_two && value > page ? value : 0;
}

#if defined(__linux__)
// Linux 5.14; older headers lack the name, older kernels refuse it with EINVAL.
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

namespace {
// The start of a small system file, or nothing when it cannot be read.
std::string_view read_setting(const char* path, char (&buffer)[64]) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer); while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view();
}

// The huge page size to ask for, or 0 where the system gives none on request. Read once: the
// setting is the administrator's and a process does not outlive many changes of it.
std::size_t huge_pages_on_request(std::size_t page) noexcept {
  char buffer[64];
  if (!huge_pages_offered(read_setting("/sys/kernel/mm/transparent_hugepage/enabled", buffer))) return 0;
  return huge_page_size(read_setting("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", buffer), page);
}
}  // namespace

void prefault_for_writing(void* data, std::size_t length) noexcept {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  static const std::uintptr_t huge = huge_pages_on_request(page);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  // Only pages wholly inside the array: its neighbours belong to the host.
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + length) & ~(page - 1);
  if (end <= begin) return;
  if (huge != 0) {
    // One fault maps a whole huge page instead of hundreds of small ones; asked for before the
    // pages are mapped, since pages already there stay small.
    const std::uintptr_t huge_begin = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t huge_end = (start + length) & ~(huge - 1);
    if (huge_end > huge_begin) ::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  }
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
#else
void prefault_for_writing(void*, std::size_t) noexcept {}
#endif

namespace {
// Whether standard error has room now or gets it before the deadline; false as well once nobody
// can read it (an error or hang-up condition).
bool wait_for_room(const StderrBudget& budget) noexcept {
  auto left = budget.deadline - std::chrono::steady_clock::now();
  auto ms = left > left.zero() ? std::chrono::ceil<std::chrono::milliseconds>(left).count() : 0;
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  int ready = ::poll(&room, 1, static_cast<int>(ms));
  if (ready < 0) return errno == EINTR && ms > 0;
  return ready > 0 && (room.revents & POLLOUT) != 0;
}
}  // namespace

void write_stderr(const char* bytes, std::size_t length, StderrBudget& budget) noexcept {
  while (length > 0 && !budget.dropped) {
    // Wait before writing, not after a refusal: a blocking standard error (a pipe before node
    // makes it non-blocking) would otherwise hold a write to a full pipe for as long as nobody
    // reads. The budget bounds the whole wait; a piece of at most PIPE_BUF bytes fits the room
    // that poll reports on a pipe.
    if (!wait_for_room(budget)) {
      budget.dropped = true;
      return;
    }
    ssize_t n = ::write(STDERR_FILENO, bytes, length < PIPE_BUF ? length : PIPE_BUF);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

namespace {

struct StackWalk {
  void** frames;
  std::size_t capacity;
  std::size_t count;
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* argument) {
  auto* walk = static_cast<StackWalk*>(argument);
  if (walk->count == walk->capacity) return _URC_END_OF_STACK;
  auto ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

// Any address inside this module identifies it for dladdr.
const char addon_marker = 0;

Text last_dl_error(std::string_view fallback) {
  const char* e = ::dlerror();
  return Text(e != nullptr ? std::string_view(e) : fallback);
}
}  // namespace

void prepare_unwinding() noexcept {
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
}

// The link marks the addon DF_1_NODELETE (-z nodelete): the loader never unloads it.
void keep_loaded() noexcept {}

std::size_t capture_stack(void** frames, std::size_t capacity) noexcept {
  StackWalk walk{frames, capacity, 0};
  _Unwind_Backtrace(record_frame, &walk);
  return walk.count;
}

FrameInfo describe_frame(void* address, Text& scratch) noexcept {
  FrameInfo info;
  // A return address points just past its call; step back into the calling instruction.
  void* inside = static_cast<char*>(address) - 1;
  Dl_info found{};
  if (::dladdr(inside, &found) == 0) return info;
  Dl_info self{};
  info.in_addon = ::dladdr(&addon_marker, &self) != 0 && self.dli_fbase == found.dli_fbase;
  info.module = found.dli_fname;
  info.module_offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(found.dli_fbase);
  if (found.dli_sname != nullptr) {
    int status = -1;
    char* demangled = abi::__cxa_demangle(found.dli_sname, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
      scratch.assign(demangled);
      info.symbol = scratch.c_str();
    } else {
      info.symbol = found.dli_sname;
    }
    std::free(demangled);
    info.symbol_offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(found.dli_saddr);
  }
  return info;
}

HostModule::HostModule() : handle_(::dlopen(nullptr, RTLD_LAZY)) {
  if (handle_ == nullptr) {
    raise_failed_result("Failed to load N-API symbols", last_dl_error("dlopen failed, but system did not report the error"));
  }
}

HostModule::~HostModule() { ::dlclose(handle_); }

void* HostModule::find(const char* name, Text& reason) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    // dlerror() would name the symbol; the warning deliberately does not.
    reason = ::dlerror() != nullptr ? "dlsym failed" : "dlsym failed, but system did not report the error";
  }
  return address;
}

}  // namespace tamberlin::platform
