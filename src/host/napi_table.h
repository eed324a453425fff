// The host's Node-API functions, bound once per process by name. The addon links against none of
// them; every call goes through this table.
#pragma once

#include <node_api.h>

#include <cstdint>

namespace tamberlin {

// Table field, host function; also the lookup order.
#define TAMBERLIN_NAPI_FUNCTIONS(X)                                   \
  X(get_version, napi_get_version)                                    \
  X(create_function, napi_create_function)                            \
  X(add_finalizer, napi_add_finalizer)                                \
  X(create_string_utf8, napi_create_string_utf8)                      \
  X(set_property, napi_set_property)                                  \
  X(get_cb_info, napi_get_cb_info)                                    \
  X(is_typedarray, napi_is_typedarray)                                \
  X(get_typedarray_info, napi_get_typedarray_info)                    \
  X(create_arraybuffer, napi_create_arraybuffer)                      \
  X(create_typedarray, napi_create_typedarray)                        \
  X(create_type_error, napi_create_type_error)                        \
  X(is_exception_pending, napi_is_exception_pending)                  \
  X(get_and_clear_last_exception, napi_get_and_clear_last_exception)  \
  X(create_error, napi_create_error)                                  \
  X(throw_error, napi_throw)                                           \
  X(get_node_version, napi_get_node_version)

// Each entry is typed from the host's own prototype.
struct NapiTable {
#define TAMBERLIN_NAPI_ENTRY(field, function) decltype(&function) field;
  TAMBERLIN_NAPI_FUNCTIONS(TAMBERLIN_NAPI_ENTRY)
#undef TAMBERLIN_NAPI_ENTRY
};

// The table; an entry the host lacks ends the process when called.
const NapiTable& napi();

// Binds the table and checks the host's version, once per process; later calls return at once.
void bind_host(napi_env env);

inline constexpr std::uint32_t REQUIRED_NAPI_VERSION = 8;

}  // namespace tamberlin
