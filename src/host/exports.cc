#include "host/exports.h"

#include "host/napi_table.h"
#include "host/status.h"

namespace tamberlin {

namespace {
// The handlers are stateless, so every function's data is this one fixed non-null address.
char function_data_anchor;
void* const FUNCTION_DATA = &function_data_anchor;

// Attached to every function as the place where its data would be released when the function is
// collected. The data is one static address, so there is nothing to release.
void release_function_data(napi_env, void*, void*) {}
}  // namespace

void register_exports(napi_env env, napi_value exports, std::span<const ExportRow> rows) {
  const NapiTable& host = napi();
  for (const ExportRow& row : rows) {
    napi_value function;
    Status status = host.create_function(env, row.function_name.data(), row.function_name.size(), row.callback,
                                         FUNCTION_DATA, &function);
    if (status == napi_pending_exception) return;
    expect_ok(status);

    expect_ok(host.add_finalizer(env, function, nullptr, release_function_data, FUNCTION_DATA, nullptr));

    napi_value key;
    if (host.create_string_utf8(env, row.property.data(), row.property.size(), &key) != napi_ok) {
      return;
    }
    if (host.set_property(env, exports, key, function) != napi_ok) return;
  }
}

}  // namespace tamberlin
