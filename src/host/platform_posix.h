// What the POSIX platform file decides from the system's own settings, apart from the calls that
// act on it, so that each rule can be checked on any text.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamberlin::platform {

// Whether Linux's transparent huge page setting (the text of
// /sys/kernel/mm/transparent_hugepage/enabled, the chosen word in brackets) lets a process have
// huge pages where it asks for them: "always" and "madvise" do, "never" and anything else do not.
bool huge_pages_offered(std::string_view enabled) noexcept;

// The huge page size from the text of .../transparent_hugepage/hpage_pmd_size, or 0 when the text
// is not a power of two above the base page.
std::size_t huge_page_size(std::string_view pmd_size, std::size_t page) noexcept;

}  // namespace tamberlin::platform
