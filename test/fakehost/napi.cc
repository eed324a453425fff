// The Node-API functions of the fake host. They follow Node's own argument checks closely enough
// that an addon which works here makes the same calls a real host accepts; functions that run
// JavaScript in Node (set_property, create_arraybuffer, create_typedarray, throw) refuse with
// napi_pending_exception while an exception is pending, as Node's do, and also, with nothing
// pending, once the environment can no longer run JavaScript.
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "host.h"

namespace fakehost {

Host& host() {
  static Host h;
  return h;
}

napi_value__* make_value(Kind kind) {
  auto v = std::make_unique<napi_value__>();
  v->kind = kind;
  v->serial = host().next_serial++;
  napi_value__* raw = v.get();
  host().known.insert(raw);
  host().values.push_back(std::move(v));
  return raw;
}

napi_value__* make_string(std::string_view text) {
  napi_value__* v = make_value(Kind::String);
  v->text = text;
  return v;
}

napi_value__* make_error(std::string_view kind, std::string_view message) {
  napi_value__* v = make_value(Kind::Error);
  v->error_kind = kind;
  v->text = message;
  return v;
}

napi_value__* make_array_buffer(std::vector<std::uint8_t> bytes) {
  napi_value__* v = make_value(Kind::ArrayBuffer);
  v->bytes = std::move(bytes);
  return v;
}

napi_value__* make_typed_array(napi_typedarray_type type, napi_value__* buffer, std::size_t byte_offset,
                               std::size_t length) {
  napi_value__* v = make_value(Kind::TypedArray);
  v->array_type = type;
  v->buffer = buffer;
  v->byte_offset = byte_offset;
  v->length = length;
  return v;
}

bool is_value(const napi_value__* v) { return v != nullptr && host().known.count(v) != 0; }

std::size_t element_size(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
#ifdef NODE_API_HAS_FLOAT16_ARRAY
    case napi_float16_array:
#endif
      return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array:
      return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
  }
  return 0;
}

const char* typed_array_name(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array: return "Int8Array";
    case napi_uint8_array: return "Uint8Array";
    case napi_uint8_clamped_array: return "Uint8ClampedArray";
    case napi_int16_array: return "Int16Array";
    case napi_uint16_array: return "Uint16Array";
    case napi_int32_array: return "Int32Array";
    case napi_uint32_array: return "Uint32Array";
    case napi_float32_array: return "Float32Array";
    case napi_float64_array: return "Float64Array";
    case napi_bigint64_array: return "BigInt64Array";
    case napi_biguint64_array: return "BigUint64Array";
#ifdef NODE_API_HAS_FLOAT16_ARRAY
    case napi_float16_array: return "Float16Array";
#endif
  }
  return "?";
}

void begin_phase(std::vector<Injection> injections) {
  host().injections = std::move(injections);
  host().call_counts.clear();
}

void out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string quote(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string q = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (c == '\n') {
      q += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      q += "\\u00";
      q += digits[u >> 4];
      q += digits[u & 15];
    } else {
      q += c;
    }
  }
  q += '"';
  return q;
}

std::string hex(const std::uint8_t* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (std::size_t i = 0; i < length; ++i) {
    h += digits[bytes[i] >> 4];
    h += digits[bytes[i] & 15];
  }
  return h;
}

namespace {

std::string finalizer_state(const napi_value__* f) {
  if (f->finalizers.empty()) return "none";
  const Finalizer& r = f->finalizers.front();
  if (f->finalizers.size() == 1 && r.callback != nullptr && r.data == nullptr && f->data != nullptr && r.hint == f->data) {
    return "ok";
  }
  return "bad(count=" + std::to_string(f->finalizers.size()) + (r.data == nullptr ? " data=null" : " data=set") +
         (r.hint == f->data ? " hint=data" : " hint=other") + ")";
}

}  // namespace

std::string describe(const napi_value__* v) {
  if (v == nullptr) return "null-handle";
  if (!is_value(v)) return "foreign-handle";
  switch (v->kind) {
    case Kind::Undefined: return "undefined";
    case Kind::Null: return "null";
    case Kind::Number: {
      char b[32];
      std::snprintf(b, sizeof b, "%g", v->number);
      return std::string("number ") + b;
    }
    case Kind::String: return "string " + quote(v->text);
    case Kind::Object: return "object";
    case Kind::Array: return "array";
    case Kind::Function:
      return "function " + quote(v->text) + (v->data != nullptr ? " data=nonnull" : " data=null") +
             " finalizer=" + finalizer_state(v);
    case Kind::ArrayBuffer: return "ArrayBuffer(" + std::to_string(v->bytes.size()) + ")";
    case Kind::TypedArray:
      return std::string(typed_array_name(v->array_type)) + "(" + std::to_string(v->length) + ")";
    case Kind::DataView: return "DataView(" + std::to_string(v->length) + ")";
    case Kind::Error:
      return v->error_kind + " " + quote(v->text) + (v->code != nullptr ? " code=set" : " code=none");
  }
  return "?";
}

namespace {

void anomaly(std::string_view function, std::string_view what) {
  out("anomaly: " + std::string(function) + ": " + std::string(what));
}

std::string status_text(napi_status s) { return std::to_string(static_cast<int>(s)); }

std::string arg(const void* p) { return p != nullptr ? "set" : "null"; }

// Counts the call, applies a scripted failure and checks the environment; traces the outcome.
class Call {
 public:
  Call(const char* name, napi_env env) : name_(name) {
    unsigned n = 0;
    for (auto& [fn, count] : host().call_counts) {
      if (fn == name) n = ++count;
    }
    if (n == 0) {
      host().call_counts.emplace_back(name, 1);
      n = 1;
    }
    bool known_env = false;
    for (auto& e : host().envs) known_env = known_env || e.get() == env;
    for (Injection& inj : host().injections) {
      if (inj.fired || inj.function != name || inj.nth != n) continue;
      inj.fired = true;
      std::string call = std::string(name) + "#" + std::to_string(n);
      if (inj.stops_js) {
        // Not a refusal of this call as such: the environment stops, and the call goes on.
        out("injected: " + call + " -> stop-js");
        if (known_env) env->can_run_js = false;
        continue;
      }
      if (inj.throws) {
        // Unwinds through the addon's frames like an exception of a C++ host would.
        out("injected: " + call + " -> throw");
        throw std::runtime_error("host exception from " + std::string(name) + " call " + std::to_string(n));
      }
      napi_status s = inj.status;
      if (inj.raise_pending && known_env) {
        env->pending = make_error("RangeError", "host exception from " + std::string(name) + " call " + std::to_string(n));
        s = napi_pending_exception;
      }
      out("injected: " + call + " -> " + status_text(s));
      early = s;
      return;
    }
    if (!known_env) {
      anomaly(name, "called with an environment the host never made");
      early = napi_invalid_arg;
    }
  }

  std::optional<napi_status> early;
  std::string detail;

  napi_status done(napi_status s) {
    if (host().trace) out("napi: " + std::string(name_) + "(" + detail + ") -> " + status_text(s));
    return s;
  }

  napi_status refused() {
    if (host().trace) out("napi: " + std::string(name_) + "(" + detail + ") -> " + status_text(*early) + " injected");
    return *early;
  }

  // Node's check for functions that may run JavaScript.
  bool refuses_js(napi_env env) const { return env->pending != nullptr || !env->can_run_js; }

 private:
  const char* name_;
};

// A handle the addon passes in must be one the host gave out.
bool valid(const char* function, napi_value v) {
  if (v == nullptr) return false;
  if (!is_value(v)) {
    anomaly(function, "handle that the host never gave out");
    return false;
  }
  return true;
}

bool is_object_kind(Kind k) {
  return k == Kind::Object || k == Kind::Array || k == Kind::Function || k == Kind::ArrayBuffer ||
         k == Kind::TypedArray || k == Kind::DataView || k == Kind::Error;
}

// The exact-length rule: names and messages are never passed as NUL-terminated strings.
std::optional<std::string> take_text(const char* function, const char* str, std::size_t length) {
  if (length == NAPI_AUTO_LENGTH) {
    anomaly(function, "text passed with NAPI_AUTO_LENGTH");
    return std::string(str != nullptr ? str : "");
  }
  if (length > INT_MAX) return std::nullopt;
  if (length > 0 && str == nullptr) return std::nullopt;
  return std::string(str != nullptr ? str : "", length);
}

napi_status create_error_value(Call& c, const char* kind, napi_value code, napi_value msg, napi_value* result) {
  c.detail = std::string("code=") + arg(code) + " msg=" + (is_value(msg) ? describe(msg) : arg(msg));
  if (!valid("napi_create_error", msg) || result == nullptr) return c.done(napi_invalid_arg);
  if (msg->kind != Kind::String) return c.done(napi_string_expected);
  if (code != nullptr) {
    if (!valid("napi_create_error", code)) return c.done(napi_invalid_arg);
    if (code->kind != Kind::String) return c.done(napi_string_expected);
  }
  napi_value__* e = make_error(kind, msg->text);
  e->code = code;
  *result = e;
  return c.done(napi_ok);
}

}  // namespace

}  // namespace fakehost

using fakehost::Call;
using fakehost::describe;

using fakehost::valid;

extern "C" {

NAPI_EXTERN napi_status NAPI_CDECL napi_get_version(node_api_basic_env env, uint32_t* result) {
  Call c("napi_get_version", env);
  if (c.early) return c.refused();
  if (result == nullptr) return c.done(napi_invalid_arg);
  *result = fakehost::host().version;
  c.detail = std::to_string(*result);
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_function(napi_env env, const char* utf8name, size_t length,
                                                        napi_callback cb, void* data, napi_value* result) {
  Call c("napi_create_function", env);
  auto name = fakehost::take_text("napi_create_function", utf8name, length);
  c.detail = (name ? fakehost::quote(*name) : std::string("bad-name")) + " data=" + fakehost::arg(data);
  if (c.early) return c.refused();
  if (result == nullptr || cb == nullptr || !name) return c.done(napi_invalid_arg);
  napi_value__* f = fakehost::make_value(Kind::Function);
  f->text = *name;
  f->callback = cb;
  f->data = data;
  *result = f;
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_add_finalizer(napi_env env, napi_value js_object, void* finalize_data,
                                                      node_api_basic_finalize finalize_cb, void* finalize_hint,
                                                      napi_ref* result) {
  Call c("napi_add_finalizer", env);
  c.detail = describe(js_object) + " data=" + fakehost::arg(finalize_data) + " cb=" + fakehost::arg(reinterpret_cast<void*>(finalize_cb)) +
             " hint=" + fakehost::arg(finalize_hint) + " ref=" + fakehost::arg(result);
  if (c.early) return c.refused();
  if (!valid("napi_add_finalizer", js_object) || finalize_cb == nullptr) return c.done(napi_invalid_arg);
  if (!fakehost::is_object_kind(js_object->kind)) return c.done(napi_object_expected);
  js_object->finalizers.push_back({finalize_cb, finalize_data, finalize_hint});
  if (result != nullptr) {
    fakehost::anomaly("napi_add_finalizer", "asked for a reference");
    static char reference;
    *result = reinterpret_cast<napi_ref>(&reference);
  }
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_string_utf8(napi_env env, const char* str, size_t length,
                                                           napi_value* result) {
  Call c("napi_create_string_utf8", env);
  auto text = fakehost::take_text("napi_create_string_utf8", str, length);
  c.detail = (text ? fakehost::quote(*text) : std::string("bad-text")) + " length=" + std::to_string(length);
  if (c.early) return c.refused();
  if (result == nullptr || !text) return c.done(napi_invalid_arg);
  *result = fakehost::make_string(*text);
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_set_property(napi_env env, napi_value object, napi_value key,
                                                     napi_value value) {
  Call c("napi_set_property", env);
  c.detail = describe(key) + " = " + describe(value);
  if (c.early) return c.refused();
  if (c.refuses_js(env)) return c.done(napi_pending_exception);
  if (!valid("napi_set_property", key) || !valid("napi_set_property", value) ||
      !valid("napi_set_property", object)) {
    return c.done(napi_invalid_arg);
  }
  if (!fakehost::is_object_kind(object->kind)) return c.done(napi_object_expected);
  std::string name = key->kind == Kind::String ? key->text : describe(key);
  if (key->kind != Kind::String) fakehost::anomaly("napi_set_property", "key is not a string");
  bool replaced = false;
  for (auto& [k, v] : object->properties) {
    if (k == name) {
      v = value;
      replaced = true;
    }
  }
  if (!replaced) object->properties.emplace_back(name, value);
  fakehost::out("set " + fakehost::quote(name) + " " + describe(value));
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_cb_info(napi_env env, napi_callback_info cbinfo, size_t* argc,
                                                    napi_value* argv, napi_value* this_arg, void** data) {
  Call c("napi_get_cb_info", env);
  c.detail = std::string("argc=") + (argc != nullptr ? std::to_string(*argc) : "null") + " argv=" + fakehost::arg(argv) +
             " this=" + fakehost::arg(this_arg) + " data=" + fakehost::arg(data);
  if (c.early) return c.refused();
  if (cbinfo == nullptr) return c.done(napi_invalid_arg);
  const auto& args = cbinfo->arguments;
  if (argv != nullptr) {
    if (argc == nullptr) return c.done(napi_invalid_arg);
    // Like Node: copy what fits, fill the rest of the buffer with undefined.
    napi_value__* undefined = nullptr;
    for (std::size_t i = 0; i < *argc; ++i) {
      if (i < args.size()) {
        argv[i] = args[i];
      } else {
        if (undefined == nullptr) undefined = fakehost::make_value(Kind::Undefined);
        argv[i] = undefined;
      }
    }
  }
  if (argc != nullptr) *argc = args.size();
  if (this_arg != nullptr) *this_arg = cbinfo->this_value;
  if (data != nullptr) *data = cbinfo->data;
  if (argc != nullptr) c.detail += " -> argc=" + std::to_string(*argc);
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_is_typedarray(napi_env env, napi_value value, bool* result) {
  Call c("napi_is_typedarray", env);
  c.detail = describe(value);
  if (c.early) return c.refused();
  if (!valid("napi_is_typedarray", value) || result == nullptr) return c.done(napi_invalid_arg);
  *result = value->kind == Kind::TypedArray;
  c.detail += *result ? " -> true" : " -> false";
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_typedarray_info(napi_env env, napi_value typedarray,
                                                            napi_typedarray_type* type, size_t* length, void** data,
                                                            napi_value* arraybuffer, size_t* byte_offset) {
  Call c("napi_get_typedarray_info", env);
  c.detail = describe(typedarray) + " type=" + fakehost::arg(type) + " length=" + fakehost::arg(length) +
             " data=" + fakehost::arg(data) + " arraybuffer=" + fakehost::arg(arraybuffer) +
             " byte_offset=" + fakehost::arg(byte_offset);
  if (c.early) return c.refused();
  if (!valid("napi_get_typedarray_info", typedarray)) return c.done(napi_invalid_arg);
  if (typedarray->kind != Kind::TypedArray) return c.done(napi_invalid_arg);
  if (type != nullptr) *type = typedarray->array_type;
  if (length != nullptr) *length = typedarray->length;
  if (data != nullptr) {
    auto& bytes = typedarray->buffer->bytes;
    *data = bytes.empty() ? nullptr : bytes.data() + typedarray->byte_offset;
  }
  if (arraybuffer != nullptr) *arraybuffer = typedarray->buffer;
  if (byte_offset != nullptr) *byte_offset = typedarray->byte_offset;
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_arraybuffer(napi_env env, size_t byte_length, void** data,
                                                           napi_value* result) {
  Call c("napi_create_arraybuffer", env);
  c.detail = std::to_string(byte_length) + " data=" + fakehost::arg(data);
  if (c.early) return c.refused();
  if (c.refuses_js(env)) return c.done(napi_pending_exception);
  if (result == nullptr) return c.done(napi_invalid_arg);
  napi_value__* b = fakehost::make_array_buffer(std::vector<std::uint8_t>(byte_length));
  if (data != nullptr) *data = b->bytes.data();
  *result = b;
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_create_typedarray(napi_env env, napi_typedarray_type type, size_t length,
                                                          napi_value arraybuffer, size_t byte_offset,
                                                          napi_value* result) {
  Call c("napi_create_typedarray", env);
  c.detail = std::string(fakehost::typed_array_name(type)) + " length=" + std::to_string(length) + " over " +
             describe(arraybuffer) + " offset=" + std::to_string(byte_offset);
  if (c.early) return c.refused();
  if (c.refuses_js(env)) return c.done(napi_pending_exception);
  if (!valid("napi_create_typedarray", arraybuffer) || result == nullptr) return c.done(napi_invalid_arg);
  if (arraybuffer->kind != Kind::ArrayBuffer) return c.done(napi_invalid_arg);
  std::size_t size = fakehost::element_size(type);
  if (size == 0) return c.done(napi_invalid_arg);
  // Node throws a RangeError for these and reports the pending exception.
  if (byte_offset % size != 0) {
    env->pending = fakehost::make_error("RangeError", "start offset should be a multiple of the element size");
    return c.done(napi_pending_exception);
  }
  std::size_t available = arraybuffer->bytes.size();
  if (byte_offset > available || length > (available - byte_offset) / size) {
    env->pending = fakehost::make_error("RangeError", "Invalid typed array length");
    return c.done(napi_pending_exception);
  }
  *result = fakehost::make_typed_array(type, arraybuffer, byte_offset, length);
  return c.done(napi_ok);
}

// The lean build stands for a host without this function, which the addon needs only for TypeErrors.
#ifndef FAKEHOST_WITHOUT_TYPE_ERROR
NAPI_EXTERN napi_status NAPI_CDECL napi_create_type_error(napi_env env, napi_value code, napi_value msg,
                                                          napi_value* result) {
  Call c("napi_create_type_error", env);
  if (c.early) return c.refused();
  return fakehost::create_error_value(c, "TypeError", code, msg, result);
}
#endif

NAPI_EXTERN napi_status NAPI_CDECL napi_create_error(napi_env env, napi_value code, napi_value msg,
                                                     napi_value* result) {
  Call c("napi_create_error", env);
  if (c.early) return c.refused();
  return fakehost::create_error_value(c, "Error", code, msg, result);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_is_exception_pending(napi_env env, bool* result) {
  Call c("napi_is_exception_pending", env);
  if (c.early) return c.refused();
  if (result == nullptr) return c.done(napi_invalid_arg);
  *result = env->pending != nullptr;
  c.detail = *result ? "-> true" : "-> false";
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
  Call c("napi_get_and_clear_last_exception", env);
  if (c.early) return c.refused();
  if (result == nullptr) return c.done(napi_invalid_arg);
  if (env->pending == nullptr) {
    *result = fakehost::make_value(Kind::Undefined);
  } else {
    *result = env->pending;
    env->pending = nullptr;
  }
  c.detail = "-> " + describe(*result);
  return c.done(napi_ok);
}

NAPI_EXTERN napi_status NAPI_CDECL napi_throw(napi_env env, napi_value error) {
  Call c("napi_throw", env);
  c.detail = describe(error);
  if (c.early) return c.refused();
  if (c.refuses_js(env)) return c.done(napi_pending_exception);
  if (!valid("napi_throw", error)) return c.done(napi_invalid_arg);
  env->pending = error;
  return c.done(napi_ok);
}

// A host line whose arrays are limited well past anything the fake host is asked to make.
NAPI_EXTERN napi_status NAPI_CDECL napi_get_node_version(node_api_basic_env env, const napi_node_version** version) {
  static const napi_node_version release = {24, 0, 0, "node"};
  Call c("napi_get_node_version", env);
  if (c.early) return c.refused();
  if (version == nullptr) return c.done(napi_invalid_arg);
  *version = &release;
  c.detail = "24.0.0";
  return c.done(napi_ok);
}

}  // extern "C"
