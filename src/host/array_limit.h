// The longest Uint8Array the host can make. Asked for more, V8 ends the process inside
// napi_create_typedarray ("length exceeds max allowed value") instead of failing the call.
#pragma once

#include <node_api.h>

#include <cstddef>

namespace tamberlin {

// Every host line holds at least this many elements; only longer results need to ask.
inline constexpr std::size_t SMALLEST_ARRAY_LIMIT = 0x7FFFFFFF;

// This host's limit in elements, from its Node version, looked up once per process.
std::size_t largest_byte_array(napi_env env);

}  // namespace tamberlin
