#include "host/alloc.h"

#include "host/diagnostics.h"
#include "host/platform.h"

namespace tamberlin {

void allocation_failed(std::size_t bytes) noexcept {
  report_allocation_failure(bytes);
  platform::end_process_now();
}

}  // namespace tamberlin
