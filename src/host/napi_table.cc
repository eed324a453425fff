#include "host/napi_table.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "host/diagnostics.h"
#include "host/platform.h"
#include "host/status.h"

namespace tamberlin {

namespace {

// Stands in for a function the host does not provide; calling it ends the process.
template <class F>
struct Unbound;
template <class R, class... A>
struct Unbound<R (*)(A...)> {
  static R call(A...) { raise_fatal_fault("Node-API symbol has not been loaded"); }
};

NapiTable table = {
#define TAMBERLIN_UNBOUND(field, function) &Unbound<decltype(&function)>::call,
    TAMBERLIN_NAPI_FUNCTIONS(TAMBERLIN_UNBOUND)
#undef TAMBERLIN_UNBOUND
};

std::atomic<bool> bound{false};
std::mutex binding;

constexpr std::string_view VERSION_MATRIX = "https://nodejs.org/api/n-api.html#node-api-version-matrix";

void append_number(Text& out, std::uint32_t v) {
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

void warn_old_version(std::uint32_t found) {
  Text warning("Minimum required Node-API version ");
  append_number(warning, REQUIRED_NAPI_VERSION);
  warning.append(", found ");
  append_number(warning, found);
  warning.append(".\n\nSee the Node-API support matrix for more details: ").append(VERSION_MATRIX).append("\n");
  write_warning(warning);
}

template <class F>
void look_up(const platform::HostModule& host, F& entry, const char* name) {
  Text reason;
  if (void* address = host.find(name, reason)) {
    entry = reinterpret_cast<F>(address);
  } else {
    reason.insert(0, "WARN: ").append("\n");
    write_warning(reason);
  }
}

void bind(napi_env env) {
  platform::prepare_unwinding();
  platform::keep_loaded();
  platform::HostModule host;

  Text reason;
  void* get_version = host.find("napi_get_version", reason);
  if (get_version == nullptr) raise_failed_result("Failed to find N-API version", reason);

  std::uint32_t version = 0;
  expect_ok(reinterpret_cast<decltype(&napi_get_version)>(get_version)(env, &version));
  if (version < REQUIRED_NAPI_VERSION) warn_old_version(version);

#define TAMBERLIN_LOOK_UP(field, function) look_up(host, table.field, #function);
  TAMBERLIN_NAPI_FUNCTIONS(TAMBERLIN_LOOK_UP)
#undef TAMBERLIN_LOOK_UP
}

}  // namespace

const NapiTable& napi() { return table; }

void bind_host(napi_env env) {
  if (bound.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(binding);
  if (bound.load(std::memory_order_relaxed)) return;
  bind(env);
  bound.store(true, std::memory_order_release);
}

}  // namespace tamberlin
