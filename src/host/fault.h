// Faults: how any part of the addon abandons an operation that cannot go on.
//
// A fault is thrown as a C++ exception of type Fault and caught only by guarded_call, which turns
// it into a JavaScript Error. Faults that reach an edge of the addon instead end the process.
#pragma once

#include <cstdint>
#if !defined(__clang__)
#include <source_location>
#endif
#include <string_view>
#include <utility>

#include "host/alloc.h"
#include "host/texts.h"

namespace tamberlin {

struct SourceSite {
  const char* file;
  std::uint32_t line;
  std::uint32_t column;

  // Used as a default argument, this records the caller's position. clang 14 has no
  // std::source_location but has the column builtin; g++ 12 is the other way round.
#if defined(__clang__)
  static constexpr SourceSite here(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE(),
                                   std::uint32_t column = __builtin_COLUMN()) {
    return SourceSite{file, line, column};
  }
#else
  static constexpr SourceSite here(std::source_location at = std::source_location::current()) {
    return SourceSite{at.file_name(), at.line(), at.column()};
  }
#endif
};

class Fault {
 public:
  Fault(Text text, SourceSite site, bool ends_process) noexcept
      : text_(std::move(text)), site_(site), ends_process_(ends_process) {}
  const Text& text() const noexcept { return text_; }
  SourceSite site() const noexcept { return site_; }
  // Set for faults that no catching point may stop (a call of an unbound host function).
  bool ends_process() const noexcept { return ends_process_; }

 private:
  Text text_;
  SourceSite site_;
  bool ends_process_;
};

// Phrase that starts the text of a failed result used as if it had succeeded.
inline constexpr std::string_view FAILED_RESULT_PHRASE = messages::FAILED_RESULT_PHRASE;

[[noreturn]] void raise_fault(Text text, SourceSite site = SourceSite::here());
// "<phrase>: <detail>", with the default phrase or a site-specific one.
[[noreturn]] void raise_failed_result(std::string_view detail, SourceSite site = SourceSite::here());
[[noreturn]] void raise_failed_result(std::string_view phrase, std::string_view detail,
                                      SourceSite site = SourceSite::here());
// A fault that ends the process even inside guarded_call.
[[noreturn]] void raise_fatal_fault(Text text, SourceSite site = SourceSite::here());

}  // namespace tamberlin
