#include "host/alloc.h"

#include <charconv>
#include <string_view>

#include "host/platform.h"

namespace tamberlin {

void allocation_failed(std::size_t bytes) noexcept {
  char line[64];
  constexpr std::string_view head = "memory allocation of ";
  constexpr std::string_view tail = " bytes failed\n";
  std::size_t at = head.copy(line, head.size());
  at = static_cast<std::size_t>(std::to_chars(line + at, line + sizeof line, bytes).ptr - line);
  at += tail.copy(line + at, tail.size());
  platform::write_stderr(line, at);
  platform::end_process_now();
}

}  // namespace tamberlin
