// Everything the addon writes to standard error about faults and the end of the process.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/fault.h"

namespace tamberlin {

// Called at every raise site, before the fault starts on its way.
void report_fault(std::string_view text, SourceSite site) noexcept;
// A fault is no longer on its way: guarded_call has caught it.
void fault_caught() noexcept;
// A fault reached an edge that lets none through (native callback, module entry): reports the
// second fault and ends the process.
[[noreturn]] void fault_at_edge(SourceSite edge = SourceSite::here()) noexcept;
// Something other than a fault reached guarded_call.
[[noreturn]] void foreign_exception() noexcept;
// Writes a warning of the one-time binding to standard error, ignoring failures.
void write_warning(std::string_view bytes) noexcept;
// The line written before the process ends because the allocator refused a request.
void report_allocation_failure(std::size_t bytes) noexcept;

}  // namespace tamberlin
