#include "host/status.h"

#include "host/messages.h"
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
}  // namespace

const char* status_name(Status status) noexcept {
  auto index = static_cast<unsigned>(status);
  return index < sizeof STATUS_NAMES / sizeof STATUS_NAMES[0] ? STATUS_NAMES[index] : nullptr;
}

bool js_stopped(napi_env env, Status status) {
  if (!refused_with_nothing_pending(env, status)) return false;
  // A stopped host refuses every such call; one that broke the rule once need not. So ask again,
  // with a call that runs no JavaScript and leaves only an empty buffer for the collector.
  napi_value probe;
  return refused_with_nothing_pending(env, napi().create_arraybuffer(env, 0, nullptr, &probe));
}

void raise_status_fault(Status received, SourceSite site) { raise_fault(messages::failed_assertion_text(received), site); }

}  // namespace tamberlin
