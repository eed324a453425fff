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

// Whether a refusal means that the host can no longer run JavaScript: a worker being terminated,
// a process exiting. Node then refuses every call that could run JavaScript with
// napi_pending_exception and leaves nothing pending. That breaks no rule; the call just ends.
bool js_stopped(napi_env env, Status status);

// Raises unless the status is napi_ok; but gives false, with no fault, when JavaScript has stopped.
inline bool expect_ok_unless_js_stopped(napi_env env, Status status, SourceSite site = SourceSite::here()) {
  if (status == napi_ok) return true;
  if (js_stopped(env, status)) return false;
  raise_status_fault(status, site);
}

}  // namespace tamberlin
