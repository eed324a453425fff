#include "host/status.h"

#include <charconv>

#include "host/napi_table.h"

namespace tamberlin {

namespace {
constexpr const char* STATUS_NAMES[] = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArraybufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
};
static_assert(sizeof STATUS_NAMES / sizeof STATUS_NAMES[0] == 22);

bool refused_with_nothing_pending(napi_env env, Status status) {
  if (status != napi_pending_exception) return false;
  bool pending = true;
  return napi().is_exception_pending(env, &pending) == napi_ok && !pending;
}

void append_status(Text& out, Status status) {
  if (const char* name = status_name(status)) {
    out.append(name);
    return;
  }
  // Newer hosts define more statuses than this table knows.
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(status));
  out.append("Unknown(").append(digits, r.ptr).append(")");
}
}  // namespace

const char* status_name(Status status) noexcept {
  auto index = static_cast<unsigned>(status);
  return index < sizeof STATUS_NAMES / sizeof STATUS_NAMES[0] ? STATUS_NAMES[index] : nullptr;
}

Text status_fault_text(Status received) {
  Text text("Node-API status check failed\n  received: ");
  append_status(text, received);
  text.append("\n  expected: ");
  append_status(text, napi_ok);
  return text;
}

bool js_stopped(napi_env env, Status status) {
  if (!refused_with_nothing_pending(env, status)) return false;
  // A stopped host refuses every such call; one that broke the rule once need not. So ask again,
  // with a call that runs no JavaScript and leaves only an empty buffer for the collector.
  napi_value probe;
  return refused_with_nothing_pending(env, napi().create_arraybuffer(env, 0, nullptr, &probe));
}

void raise_status_fault(Status received, SourceSite site) { raise_fault(status_fault_text(received), site); }

}  // namespace tamberlin
