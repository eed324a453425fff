// Faults for Node-API statuses that break a rule.
#pragma once

#include <node_api.h>

#include <string_view>

#include "host/fault.h"

namespace tamberlin {

// A status as the host returned it. Held as an int: a host, or a newer Node-API, may return
// values beyond napi_status's enumerators, which that enum type cannot hold.
using Status = int;

// "Ok", "InvalidArg", ... for 0 to 21; null beyond.
const char* status_name(Status status) noexcept;

[[noreturn]] void raise_status_fault(Status received, SourceSite site = SourceSite::here());

// Raises unless the status is napi_ok.
inline void expect_ok(Status status, SourceSite site = SourceSite::here()) {
  if (status != napi_ok) raise_status_fault(status, site);
}

}  // namespace tamberlin
