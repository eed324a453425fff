#include "host/messages.h"

#include <charconv>

namespace tamberlin::messages {

namespace {
template <class N>
void append_number(Text& out, N n) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

void append_status(Text& out, Status status) {
  if (const char* name = status_name(status)) {
    out.append(name);
    return;
  }
  // Newer hosts define more statuses than the table knows.
  out.append("Unknown(");
  append_number(out, static_cast<unsigned>(status));
  out.append(")");
}
}  // namespace

void raise_wrong_key_length(SourceSite site) { raise_failed_result(WRONG_KEY_LENGTH_DETAIL, site); }

void raise_short_sealed(std::uint64_t length, SourceSite site) {
  Text text(SHORT_SEALED);
  append_number(text, length);
  raise_fault(std::move(text), site);
}

void raise_refused(SourceSite site) { raise_failed_result(REFUSED_DETAIL, site); }

void raise_result_too_long(std::size_t length, std::size_t limit, SourceSite site) {
  Text text("result of ");
  append_number(text, length);
  text.append(" bytes exceeds this host's largest Uint8Array of ");
  append_number(text, limit);
  text.append(" bytes");
  raise_fault(std::move(text), site);
}

void raise_result_length_mismatch(SourceSite site) { raise_failed_result("ResultLengthMismatch", site); }

void raise_random_failed(std::uint32_t code, SourceSite site) {
  Text text(RANDOM_FAILED);
  append_number(text, code);
  raise_fault(std::move(text), site);
}

Text failed_assertion_text(Status received) {
  Text text("Node-API status check failed\n  received: ");
  append_status(text, received);
  text.append("\n  expected: ");
  append_status(text, napi_ok);
  return text;
}

void raise_string_length_overflow(std::size_t length, SourceSite site) {
  Text detail("StringLengthOverflow(");
  append_number(detail, length);
  detail.append(")");
  raise_failed_result(detail, site);
}

}  // namespace tamberlin::messages
