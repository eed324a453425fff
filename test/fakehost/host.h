// The fake host's value model, its environment and its failure injection, shared by the Node-API
// functions it exports (napi.cc) and the driver that loads and calls the addon (main.cc).
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

enum class Kind {
  Undefined,
  Null,
  Number,
  String,
  Object,
  Array,
  Function,
  ArrayBuffer,
  TypedArray,
  DataView,
  Error,
};

struct Finalizer {
  napi_finalize callback;
  void* data;
  void* hint;
};

// A napi_value is a pointer to one of these; values live until the process ends.
struct napi_value__ {
  Kind kind = Kind::Undefined;
  std::uint64_t serial = 0;  // creation order
  std::string text;          // String: contents; Function: name; Error: message
  double number = 0;

  // Function
  napi_callback callback = nullptr;
  void* data = nullptr;
  std::vector<Finalizer> finalizers;

  // ArrayBuffer
  std::vector<std::uint8_t> bytes;

  // TypedArray, DataView
  napi_value__* buffer = nullptr;
  napi_typedarray_type array_type = napi_uint8_array;
  std::size_t byte_offset = 0;
  std::size_t length = 0;  // in elements (TypedArray) or bytes (DataView)

  // Error
  std::string error_kind;  // "Error", "TypeError", "RangeError"
  napi_value__* code = nullptr;

  // Object: own properties in insertion order
  std::vector<std::pair<std::string, napi_value__*>> properties;
};

struct napi_env__ {
  int id = 0;
  napi_value__* pending = nullptr;  // the one pending-exception slot
  bool can_run_js = true;           // false once stopped, as a worker being terminated
};

struct napi_callback_info__ {
  napi_value__* this_value = nullptr;
  std::vector<napi_value__*> arguments;
  void* data = nullptr;
};

namespace fakehost {

// The host's functions the addon may look up, by their exported names.
inline constexpr std::string_view FUNCTION_NAMES[] = {
    "napi_get_version",     "napi_create_function",    "napi_add_finalizer",
    "napi_create_string_utf8", "napi_set_property",    "napi_get_cb_info",
    "napi_is_typedarray",   "napi_get_typedarray_info", "napi_create_arraybuffer",
    "napi_create_typedarray", "napi_create_type_error", "napi_is_exception_pending",
    "napi_get_and_clear_last_exception", "napi_create_error", "napi_throw", "napi_get_node_version",
};

// One scripted failure: the nth call (from 1) of a function within a phase.
struct Injection {
  std::string function;
  unsigned nth = 0;
  napi_status status = napi_generic_failure;
  bool raise_pending = false;  // also leave a host exception pending
  bool throws = false;         // throw a C++ exception out of the function instead of returning
  bool stops_js = false;       // from this call on, the environment can no longer run JavaScript
  bool fired = false;
};

struct Host {
  std::uint32_t version = 8;
  bool trace = false;
  std::optional<std::uint32_t> bcrypt_status;  // what the addon's BCryptGenRandom returns
  bool fail_rtlgenrandom = false;               // the addon's RtlGenRandom returns FALSE
  std::vector<Injection> injections;                          // of the running phase
  std::vector<std::pair<std::string, unsigned>> call_counts;  // of the running phase
  std::vector<std::unique_ptr<napi_value__>> values;          // every value ever made
  std::unordered_set<const napi_value__*> known;
  std::vector<std::unique_ptr<napi_env__>> envs;
  std::uint64_t next_serial = 1;
};

Host& host();

napi_value__* make_value(Kind kind);
napi_value__* make_string(std::string_view text);
napi_value__* make_error(std::string_view kind, std::string_view message);
napi_value__* make_array_buffer(std::vector<std::uint8_t> bytes);
napi_value__* make_typed_array(napi_typedarray_type type, napi_value__* buffer, std::size_t byte_offset,
                               std::size_t length);
bool is_value(const napi_value__* v);
std::size_t element_size(napi_typedarray_type type);
const char* typed_array_name(napi_typedarray_type type);

// Starts a phase (a registration or a call): counters restart, its own injections apply.
void begin_phase(std::vector<Injection> injections);

// From now on every allocation of at least `bytes` bytes is refused: on Linux anyone's in the
// process, on Windows the addon's.
void fail_allocations_from(std::size_t bytes);

// Writes one line to standard output at once, so that it survives an abrupt end of the process.
void out(const std::string& line);
std::string quote(std::string_view text);
std::string hex(const std::uint8_t* bytes, std::size_t length);
std::string describe(const napi_value__* v);

}  // namespace fakehost
