#include "host/guarded_call.h"

#include "host/diagnostics.h"
#include "host/messages.h"
#include "host/napi_table.h"
#include "host/stack_burn.h"
#include "host/status.h"

namespace tamberlin {

namespace {
// A host that can no longer run JavaScript takes no Error: the call then ends with nothing thrown.
void throw_error(napi_env env, const Text& message) {
  bool pending = false;
  expect_ok(napi().is_exception_pending(env, &pending));
  if (pending) {
    // The fault's Error replaces whatever was pending.
    napi_value dropped;
    expect_ok(napi().get_and_clear_last_exception(env, &dropped));
  }
  napi_value text;
  if (!expect_ok_unless_js_stopped(env, napi().create_string_utf8(env, message.data(), message.size(), &text))) return;
  napi_value error;
  if (!expect_ok_unless_js_stopped(env, napi().create_error(env, nullptr, text, &error))) return;
  expect_ok_unless_js_stopped(env, napi().throw_error(env, error));
}
}  // namespace

void cut_message(Text& message, std::size_t limit) {
  if (message.size() < limit) return;
  std::size_t keep = limit - 3;
  // Back off over continuation bytes so the cut never splits a character.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  message.resize(keep);
  message.append("...");
}

Text error_message(const Fault& fault, std::size_t limit) {
  Text message;
  message.reserve(messages::INTERNAL_ERROR_PREFIX.size() + messages::SEPARATOR.size() + fault.text().size());
  message.append(messages::INTERNAL_ERROR_PREFIX).append(messages::SEPARATOR).append(fault.text());
  cut_message(message, limit);
  return message;
}

napi_value guarded_call(napi_env env, Handler handler, CallFrame& frame) {
  Text message;
  try {
    return handler(frame);
  } catch (const JsThrown&) {
    return nullptr;
  } catch (const Fault& fault) {
    if (fault.ends_process()) throw;
    fault_caught();
    message = error_message(fault);
  } catch (...) {
    foreign_exception();
  }
  // Outside the try: a fault while converting reaches the callback's edge and ends the process.
  throw_error(env, message);
  return nullptr;
}

napi_value run_native_callback(napi_env env, napi_callback_info info, Handler handler,
                               std::size_t burn_after_success) noexcept {
  try {
    BurnOnReturn burn(burn_after_success);
    // The data is fetched and never used: this first call is where a host that cannot give the
    // call's info is found, and it must end the process here, outside guarded_call, rather than
    // become a JavaScript error.
    void* data = nullptr;
    expect_ok(napi().get_cb_info(env, info, nullptr, nullptr, nullptr, &data));
    CallFrame frame(env, info);
    napi_value result = guarded_call(env, handler, frame);
    if (result != nullptr) burn.succeeded();
    return result;
  } catch (...) {
    fault_at_edge();
  }
}

}  // namespace tamberlin
