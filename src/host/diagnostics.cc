#include "host/diagnostics.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/platform.h"

namespace tamberlin {

namespace {

constexpr std::string_view THREAD_NAME = "<unnamed>";
constexpr std::string_view SECOND_FAULT_TEXT = "fault in a function that cannot let it through";
constexpr std::string_view ABORTING_LINE = "thread raised a fault that may not propagate; aborting\n";
constexpr std::string_view FOREIGN_LINE =
    "fatal: a foreign exception reached tamberlin, which cannot catch it; aborting\n";
constexpr std::string_view NESTED_LINE = "thread faulted while handling a fault; aborting\n";
constexpr std::string_view HINT_LINE =
    "note: run with TAMBERLIN_BACKTRACE=1 for a stack trace, or TAMBERLIN_BACKTRACE=full for a full one\n";
constexpr std::string_view SHORT_NOTE =
    "note: frames outside tamberlin are left out; TAMBERLIN_BACKTRACE=full shows them all\n";

enum class Trace { off, brief, full };

Trace read_trace_setting() {
  const platform::EnvironmentValue value = platform::read_environment("TAMBERLIN_BACKTRACE");
  const std::string_view head(value.head);
  if (!value.set || (value.length == 1 && head == "0")) return Trace::off;
  if (value.length == 4 && head == "full") return Trace::full;
  return Trace::brief;
}

// Read on first need and kept: later changes of the environment have no effect.
Trace trace_setting() {
  static const Trace setting = read_trace_setting();
  return setting;
}

std::mutex report_lock;
std::atomic<bool> hint_pending{true};

// How long one report may wait for room on standard error, all its lines together. A reader that
// has stopped reading must not stall the call, nor the threads waiting for the report lock.
constexpr std::chrono::milliseconds REPORT_WAIT{250};
// Set by a report that ran out of its wait; until one gets through whole, reports do not wait.
std::atomic<bool> stderr_stalled{false};

struct ThreadState {
  unsigned faults_in_flight = 0;
  bool writing_report = false;
  platform::StderrBudget output;  // of the report or line this thread is writing
};
thread_local ThreadState thread_state;

void put(std::string_view s) noexcept { platform::write_stderr(s.data(), s.size(), thread_state.output); }

// Brackets one report or standalone line; its puts share one wait.
void begin_output() noexcept {
  const bool stalled = stderr_stalled.load(std::memory_order_relaxed);
  thread_state.output = {std::chrono::steady_clock::now() + (stalled ? REPORT_WAIT.zero() : REPORT_WAIT), false};
}
void end_output() noexcept { stderr_stalled.store(thread_state.output.dropped, std::memory_order_relaxed); }

void put_number(std::uint64_t v, int base = 10) noexcept {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, v, base);
  put(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
}

void put_site(SourceSite site) noexcept {
  put(site.file);
  put(":");
  put_number(site.line);
  put(":");
  put_number(site.column);
  put(":");
}

void put_first_line(std::string_view phrase, SourceSite site) noexcept {
  put("thread '");
  put(THREAD_NAME);
  put("' ");
  put(phrase);
  put(" ");
  put_site(site);
  put("\n");
}

// `reporter` is a return address into the function that raised; the frames below it are the
// reporting machinery itself and are left out.
void put_trace(Trace style, void* reporter) noexcept {
  void* frames[128];
  std::size_t count = platform::capture_stack(frames, sizeof frames / sizeof frames[0]);
  std::size_t first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (frames[i] == reporter) {
      first = i;
      break;
    }
  }
  put("stack backtrace:\n");
  Text scratch;
  unsigned shown = 0;
  for (std::size_t i = first; i < count; ++i) {
    platform::FrameInfo info = platform::describe_frame(frames[i], scratch);
    if (style == Trace::brief && !info.in_addon) continue;
    put("  ");
    put_number(shown++);
    put(": 0x");
    put_number(reinterpret_cast<std::uintptr_t>(frames[i]), 16);
    if (info.module != nullptr) {
      const char* name = info.module;
      for (const char* c = info.module; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') name = c + 1;
      }
      put(" ");
      put(name);
      put("+0x");
      put_number(info.module_offset, 16);
    }
    if (info.symbol != nullptr) {
      put(" ");
      put(info.symbol);
      put("+0x");
      put_number(info.symbol_offset, 16);
    }
    put("\n");
  }
  if (style == Trace::brief) put(SHORT_NOTE);
}

// `reporter` is the return address into whoever raised the fault, where traces start.
void write_report(std::string_view text, SourceSite site, bool force_full, void* reporter) noexcept {
  ThreadState& state = thread_state;
  if (state.writing_report) {
    // This thread already holds the report lock; write what can be written and stop.
    put_first_line("faulted while reporting a fault at", site);
    put(text);
    put("\n");
    put(NESTED_LINE);
    platform::end_process_now();
  }
  // A fault raised while an earlier one is still on its way gets the whole story.
  const Trace style = force_full || state.faults_in_flight > 0 ? Trace::full : trace_setting();
  ++state.faults_in_flight;

  std::lock_guard<std::mutex> hold(report_lock);
  state.writing_report = true;
  begin_output();
  put_first_line("faulted at", site);
  put(text);
  put("\n");
  if (style != Trace::off) {
    put_trace(style, reporter);
  } else if (hint_pending.exchange(false)) {
    put(HINT_LINE);
  }
  end_output();
  state.writing_report = false;
}

}  // namespace

void write_warning(std::string_view bytes) noexcept {
  begin_output();
  put(bytes);
  end_output();
}

__attribute__((noinline)) void report_fault(std::string_view text, SourceSite site) noexcept {
  write_report(text, site, false, __builtin_return_address(0));
}

void fault_caught() noexcept {
  if (thread_state.faults_in_flight > 0) --thread_state.faults_in_flight;
}

__attribute__((noinline)) void fault_at_edge(SourceSite edge) noexcept {
  // Whatever reached the edge, fault or foreign exception, its report gets a full trace.
  write_report(SECOND_FAULT_TEXT, edge, true, __builtin_return_address(0));
  begin_output();
  put(ABORTING_LINE);
  platform::end_process_now();
}

void foreign_exception() noexcept {
  begin_output();
  put(FOREIGN_LINE);
  platform::end_process_now();
}

void report_allocation_failure(std::size_t bytes) noexcept {
  begin_output();
  put("memory allocation of ");
  put_number(bytes);
  put(" bytes failed\n");
  end_output();
}

}  // namespace tamberlin
