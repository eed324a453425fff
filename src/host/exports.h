// Registration of the exported functions on an environment's exports object.
#pragma once

#include <node_api.h>

#include <span>
#include <string_view>

namespace tamberlin {

struct ExportRow {
  std::string_view property;
  std::string_view function_name;
  napi_callback callback;
};

// Creates and sets each row's function in order; stops at the first step the host refuses,
// leaving earlier rows set and any pending exception for the host. The entry returns exports
// either way, so how it ended is nobody's business.
void register_exports(napi_env env, napi_value exports, std::span<const ExportRow> rows);

}  // namespace tamberlin
