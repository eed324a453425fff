// The one place where faults are caught: a handler's fault becomes a thrown JavaScript Error.
#pragma once

#include <node_api.h>

#include <cstddef>

#include "host/call_frame.h"
#include "host/fault.h"

namespace tamberlin {

using Handler = napi_value (*)(CallFrame&);

// The host takes a message length as a signed 32-bit byte count.
inline constexpr std::size_t MAX_MESSAGE = 0x7FFFFFFF;

// Runs the handler; gives its value, or null with a JavaScript exception pending.
napi_value guarded_call(napi_env env, Handler handler, CallFrame& frame);

// The Error message for a fault: prefix, ": " and the text, cut to at most `limit` bytes.
Text error_message(const Fault& fault, std::size_t limit = MAX_MESSAGE);
// Messages of `limit` bytes or more keep their first limit - 3 bytes, less any partial UTF-8
// character, and end in "...".
void cut_message(Text& message, std::size_t limit);

// The native callback of every exported function: a fault here, outside guarded_call, ends the
// process. The stack below it is burnt by `burn_after_success` bytes when the handler gives its
// value, else by the whole STACK_BURN_BYTES.
napi_value run_native_callback(napi_env env, napi_callback_info info, Handler handler,
                               std::size_t burn_after_success) noexcept;

template <Handler H, std::size_t BurnAfterSuccess>
napi_value native_callback(napi_env env, napi_callback_info info) {
  return run_native_callback(env, info, H, BurnAfterSuccess);
}

}  // namespace tamberlin
