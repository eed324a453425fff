#include "host/fault.h"

#include "host/diagnostics.h"

namespace tamberlin {

void raise_fault(Text text, SourceSite site) {
  report_fault(text, site);
  throw Fault(std::move(text), site, false);
}

void raise_fatal_fault(Text text, SourceSite site) {
  report_fault(text, site);
  throw Fault(std::move(text), site, true);
}

void raise_failed_result(std::string_view phrase, std::string_view detail, SourceSite site) {
  Text text;
  text.reserve(phrase.size() + messages::SEPARATOR.size() + detail.size());
  text.append(phrase).append(messages::SEPARATOR).append(detail);
  raise_fault(std::move(text), site);
}

void raise_failed_result(std::string_view detail, SourceSite site) {
  raise_failed_result(FAILED_RESULT_PHRASE, detail, site);
}

}  // namespace tamberlin
