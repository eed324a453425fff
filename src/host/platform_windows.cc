#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <charconv>
#include <string_view>

#include "host/fault.h"
#include "host/platform.h"

// The linker's symbol at the start of the module this code is linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tamberlin::platform {

void end_process_now() noexcept {
  // The fast-fail trap: the kernel ends the process without running any handler in it.
  // mingw-w64's headers lack the __fastfail intrinsic, so raise it the way that intrinsic does.
  asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  __builtin_unreachable();
}

// A WriteFile on the synchronous handle a process is given cannot be abandoned once started, so
// here the budget bounds nothing: a pipe that nobody reads still holds the writer.
void write_stderr(const char* bytes, std::size_t length, [[maybe_unused]] StderrBudget& budget) noexcept {
  HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD piece = length < 0x40000000 ? static_cast<DWORD>(length) : 0x40000000;
    DWORD written = 0;
    if (!::WriteFile(out, bytes, piece, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

// x64 Windows unwinds by the tables in each module's .pdata, found by the system itself; the
// addon's gcc support code keeps no state that would need readying first.
void prepare_unwinding() noexcept {}

void keep_loaded() noexcept {
  // A pinned module stays until the process ends, whatever FreeLibrary calls follow. Should the
  // pin fail, the addon merely starts its once-per-process state over at its next load.
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&__ImageBase), &self);
}

// The C runtime's getenv reads a copy taken at start; the host writes process.env with
// SetEnvironmentVariableW, which only the process environment sees.
EnvironmentValue read_environment(const char* name) noexcept {
  EnvironmentValue value;
  wchar_t wide_name[64];
  std::size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    if (n + 1 >= sizeof wide_name / sizeof wide_name[0]) return value;
    wide_name[n] = static_cast<unsigned char>(name[n]);
  }
  wide_name[n] = L'\0';
  wchar_t text[sizeof value.head];
  SetLastError(ERROR_SUCCESS);
  const DWORD got = GetEnvironmentVariableW(wide_name, text, sizeof text / sizeof text[0]);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return value;
  value.set = true;
  // Too long for the buffer: the call fills nothing and gives the length with the terminator.
  if (got >= sizeof text / sizeof text[0]) {
    value.length = got - 1;
    return value;
  }
  value.length = got;
  for (DWORD i = 0; i < got; ++i) value.head[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return value;
}

std::size_t capture_stack(void** frames, std::size_t capacity) noexcept {
  DWORD wanted = capacity < 0xFFFF ? static_cast<DWORD>(capacity) : 0xFFFF;
  std::size_t count = ::RtlCaptureStackBackTrace(0, wanted, frames, nullptr);
  // Some walkers run past the thread's first frame; a null return address ends the stack.
  for (std::size_t i = 0; i < count; ++i) {
    if (frames[i] == nullptr) return i;
  }
  return count;
}

namespace {

HMODULE module_of(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!::GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return nullptr;
  return module;
}

// The module's path in the ANSI code page, or false when the system cannot give it.
bool module_path(HMODULE module, Text& out) {
  // Windows paths may exceed MAX_PATH; grow until the name fits or the system limit is passed.
  for (DWORD size = MAX_PATH; size <= 0x10000; size *= 2) {
    out.resize(size);
    DWORD n = ::GetModuleFileNameA(module, out.data(), size);
    if (n == 0) return false;
    if (n < size) {
      out.resize(n);
      return true;
    }
  }
  return false;
}

// The system's text for `code`, without the line break that ends it.
Text describe_error(DWORD code, std::string_view what) {
  if (code == 0) return Text(what).append(" failed, but system did not report the error");
  char* message = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  Text text;
  if (n != 0 && message != nullptr) {
    std::string_view s(message, n);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
      s.remove_suffix(1);
    }
    text.assign(s);
  }
  if (message != nullptr) ::LocalFree(message);
  if (text.empty()) {
    text.assign(what).append(" failed with error ");
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, code);
    text.append(digits, r.ptr);
  }
  return text;
}

}  // namespace

FrameInfo describe_frame(void* address, Text& scratch) noexcept {
  FrameInfo info;
  // A return address points just past its call; step back into the calling instruction, which
  // may be the last one of its module.
  HMODULE module = module_of(static_cast<char*>(address) - 1);
  if (module == nullptr) return info;
  info.in_addon = module == reinterpret_cast<HMODULE>(&__ImageBase);
  info.module_offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  if (module_path(module, scratch)) info.module = scratch.c_str();
  return info;
}

HostModule::HostModule() : handle_(nullptr) {
  HMODULE host = nullptr;
  // No name: the process's main executable, which exports the Node-API functions.
  if (!::GetModuleHandleExW(0, nullptr, &host)) {
    DWORD code = ::GetLastError();
    raise_failed_result("Failed to load N-API symbols", describe_error(code, "GetModuleHandleExW"));
  }
  handle_ = host;
}

// Windows has no request that commits and maps private pages writable ahead of the writes.
void prefault_for_writing(void*, std::size_t) noexcept {}

HostModule::~HostModule() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* HostModule::find(const char* name, Text& reason) const {
  ::SetLastError(0);
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr) {
    reason = ::GetLastError() != 0 ? "GetProcAddress failed" : "GetProcAddress failed, but system did not report the error";
    return nullptr;
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace tamberlin::platform
