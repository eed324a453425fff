#include "host/status.h"

#include "host/messages.h"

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
}  // namespace

const char* status_name(Status status) noexcept {
  auto index = static_cast<unsigned>(status);
  return index < sizeof STATUS_NAMES / sizeof STATUS_NAMES[0] ? STATUS_NAMES[index] : nullptr;
}

void raise_status_fault(Status received, SourceSite site) { raise_fault(messages::failed_assertion_text(received), site); }

}  // namespace tamberlin
