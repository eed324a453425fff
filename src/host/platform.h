// The few services that differ between operating systems.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "host/alloc.h"

namespace tamberlin::platform {

// Ends the process at once: no unwinding, no exit handlers, no host shutdown.
[[noreturn]] void end_process_now() noexcept;

// What one piece of output (a report, a line) may spend waiting for room on standard error.
struct StderrBudget {
  std::chrono::steady_clock::time_point deadline;
  bool dropped = false;  // the wait ran out: nothing more of this output is written
};

// Writes all bytes to standard error, waiting for room no later than the budget's deadline; gives
// up silently on failure.
void write_stderr(const char* bytes, std::size_t length, StderrBudget& budget) noexcept;

// Readies the addon's own copy of the unwinder before any host code runs. A C++ exception that
// the host throws is unwound by the host's unwinder, which calls back into the addon's; that
// copy must already be initialized then.
void prepare_unwinding() noexcept;

// Keeps the addon loaded until the process ends. The host unloads an addon when the last
// environment that loaded it ends (a worker's) and loads it afresh for the next, which would start
// the once-per-process state (binding, version warning, hint line) over.
void keep_loaded() noexcept;

// Asks the OS to map the whole pages of a fresh result array writable now, in one call, before
// the sealing or opening code writes every byte of it: on a large message the page faults of
// first touch, one per page, cost about as much as that code's own work. Contents are untouched; where the OS
// lacks such a request nothing happens.
void prefault_for_writing(void* data, std::size_t length) noexcept;

// An environment variable as the host itself last set it (process.env writes through to the OS
// environment, not to the C runtime's copy of it on Windows). `length` counts its characters;
// `head` holds them, NUL-terminated, when there are at most 15 (ASCII as it is, any other '?').
struct EnvironmentValue {
  bool set = false;
  std::size_t length = 0;
  char head[16] = {};
};
EnvironmentValue read_environment(const char* name) noexcept;

// Return addresses of the calling thread's stack, innermost first; at most `capacity`.
std::size_t capture_stack(void** frames, std::size_t capacity) noexcept;

struct FrameInfo {
  const char* module = nullptr;  // path of the module holding the address, if known
  std::uintptr_t module_offset = 0;
  const char* symbol = nullptr;  // nearest symbol the platform can name, if any
  std::uintptr_t symbol_offset = 0;
  bool in_addon = false;         // the address lies in this addon's own code
};
// What the platform can tell about a code address. `scratch` holds any text it builds.
FrameInfo describe_frame(void* address, Text& scratch) noexcept;

// The host's main program, for looking up Node-API functions by name.
class HostModule {
 public:
  // Raises the fault "Failed to load N-API symbols: <reason>" when no handle can be had.
  HostModule();
  ~HostModule();
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  // The address of `name`, or null with `reason` set to the lookup failure's description.
  void* find(const char* name, Text& reason) const;

 private:
  void* handle_;
};

}  // namespace tamberlin::platform
