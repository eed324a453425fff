#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdlib>

#include "host/fault.h"
#include "host/platform.h"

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

#if defined(__linux__)
// Linux 5.14; older headers lack the name, older kernels refuse it with EINVAL.
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif
void prefault_for_writing(void* data, std::size_t length) noexcept {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + length) & ~(page - 1);
  // Only pages wholly inside the array: its neighbours belong to the host.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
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
