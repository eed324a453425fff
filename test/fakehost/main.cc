// The fake host's driver: reads the script from the command line, loads the addon, registers it
// and calls its functions, printing one line per event.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "loader.h"

namespace fakehost {

namespace {

const char USAGE[] = R"(usage: fakehost ADDON [OPTION...] [STEP...]

Loads the Node-API addon ADDON, registers it into a fresh environment and runs the
steps in order, printing one line per event on standard output.

Host options (anywhere):
  --version N              napi_get_version reports N (default 8)
  --trace                  also print every Node-API call: napi: NAME(DETAILS) -> STATUS
  --no-stderr              (Windows only) run without a standard error handle, as a process
                           started without one; on Linux close descriptor 2 before the start

Steps, after ADDON (the first registration needs none):
  --call EXPORT [ARG...]   call the exported function EXPORT with these arguments (every
                           ARG up to the next step, between options too)
  --register               register again, into a new environment with new exports
  --gc                     run the finalizers of every function made so far

Failures, for the registration or step they follow; calls are counted from 1 within it:
  --fail FUNCTION:NTH:STATUS  the NTH call of FUNCTION returns STATUS, doing nothing else
  --pending-on FUNCTION:NTH   the NTH call of FUNCTION leaves a RangeError pending and
                              returns napi_pending_exception (a host out of memory)
  --throw-on FUNCTION:NTH     the NTH call of FUNCTION throws a C++ exception (std::runtime_error)
                              out of the host function instead of returning
  --stop-js-on FUNCTION:NTH   from the NTH call of FUNCTION on, that call included, the environment
                              can no longer run JavaScript, as a worker being terminated: its
                              napi_set_property, napi_create_arraybuffer, napi_create_typedarray
                              and napi_throw return napi_pending_exception, leaving nothing pending
  --pre-pending               (a call only) an Error is pending when the function is entered
  FUNCTION is one the addon looks up, with or without its napi_ prefix. STATUS is a number
  or a napi_status name without napi_: invalid_arg, generic_failure, pending_exception...

For the next --call, wherever it is:
  --fail-malloc-from BYTES    from the moment that call enters its function until the process
                              ends, every malloc, calloc or realloc of BYTES bytes or more
                              returns null: on Linux by anyone in the process, on Windows by
                              the addon (the host's and the system's own still succeed)

The addon's random source, for the whole run (Windows only):
  --fail-bcrypt STATUS        its BCryptGenRandom returns the NTSTATUS STATUS (0xHEX or decimal);
                              a status of error severity leaves zeros in the buffer, any other
                              is returned after the real call filled it
  --fail-rtlgenrandom         its RtlGenRandom (advapi32's SystemFunction036) returns FALSE
  With either one, every call of both is printed: random: FUNCTION N bytes -> RESULT [injected]

Arguments:
  u8:HEX u8c:HEX i8:HEX u16:HEX i16:HEX u32:HEX i32:HEX f32:HEX f64:HEX i64:HEX u64:HEX
                           a Uint8Array, Uint8ClampedArray, Int8Array... holding those bytes
  u8sub:PRE:HEX:POST       a Uint8Array over the HEX bytes inside a PRE+HEX+POST buffer
  dataview:HEX             a DataView over those bytes
  arraybuffer:HEX          an ArrayBuffer holding those bytes
  undefined null object array number:N string:TEXT

Output:
  set "KEY" function "NAME" data=nonnull|null finalizer=ok|none|bad(...)
  entry returned: exports|null|other ...
  pending: none|KIND "MESSAGE" code=none|set         after a registration
  exports: ["KEY",...]
  call EXPORT
  result: Uint8Array hex=HEX offset=N buffer=N fresh=yes|no, or result: DESCRIPTION
  thrown: KIND "MESSAGE" code=none|set
  injected: FUNCTION#N -> STATUS|throw|stop-js
  random: BCryptGenRandom N bytes -> 0xSTATUS [injected]
  random: SystemFunction036 N bytes -> TRUE|FALSE [injected]
  unfired: FUNCTION#N      a scripted failure its step never reached
  anomaly: FUNCTION: WHAT  a use of the host that Node would refuse or that is not allowed
  gc: N finalizers ran
  done
)";

const char* const STATUS_NAMES[] = {
    "ok",           "invalid_arg",       "object_expected",        "string_expected",
    "name_expected", "function_expected", "number_expected",        "boolean_expected",
    "array_expected", "generic_failure",  "pending_exception",      "cancelled",
    "escape_called_twice", "handle_scope_mismatch", "callback_scope_mismatch", "queue_full",
    "closing",      "bigint_expected",   "date_expected",          "arraybuffer_expected",
    "detachable_arraybuffer_expected", "would_deadlock",
};

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "fakehost: %s\n\n%s", why.c_str(), USAGE);
  std::exit(2);
}

struct ScriptedArg {
  std::string form;  // u8, u8c, ..., u8sub, dataview, arraybuffer, undefined, ...
  std::vector<std::uint8_t> bytes, before, after;
  std::string text;
  double number = 0;
};

struct Step {
  enum Type { Register, Call, Gc } type;
  std::string name;
  std::vector<ScriptedArg> args;
  std::vector<Injection> injections;
  bool pre_pending = false;
  std::optional<std::size_t> refuse_allocations_from;
};

std::vector<std::uint8_t> parse_hex(const std::string& h, const std::string& token) {
  auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    usage_error("not hex in " + token);
  };
  if (h.size() % 2 != 0) usage_error("odd number of hex digits in " + token);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(nibble(h[i]) << 4 | nibble(h[i + 1])));
  }
  return bytes;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool parse_unsigned(const std::string& s, unsigned long& value) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  value = std::strtoul(s.c_str(), nullptr, 10);
  return true;
}

std::optional<std::uint32_t> parse_ntstatus(const std::string& s) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  std::string digits = hex ? s.substr(2) : s;
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  for (char c : digits) {
    bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return std::nullopt;
  }
  unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (value > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

struct TypedForm {
  const char* prefix;
  napi_typedarray_type type;
};
const TypedForm TYPED_FORMS[] = {
    {"u8", napi_uint8_array},     {"u8c", napi_uint8_clamped_array}, {"i8", napi_int8_array},
    {"u16", napi_uint16_array},   {"i16", napi_int16_array},         {"u32", napi_uint32_array},
    {"i32", napi_int32_array},    {"f32", napi_float32_array},       {"f64", napi_float64_array},
    {"i64", napi_bigint64_array}, {"u64", napi_biguint64_array},
};

ScriptedArg parse_arg(const std::string& token) {
  ScriptedArg a;
  std::size_t colon = token.find(':');
  a.form = token.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : token.substr(colon + 1);
  bool has_rest = colon != std::string::npos;
  if (a.form == "undefined" || a.form == "null" || a.form == "object" || a.form == "array") {
    if (has_rest) usage_error("no value goes with " + a.form);
    return a;
  }
  if (!has_rest) usage_error("unknown argument " + token);
  if (a.form == "string") {
    a.text = rest;
    return a;
  }
  if (a.form == "number") {
    char* end = nullptr;
    a.number = std::strtod(rest.c_str(), &end);
    if (rest.empty() || *end != '\0') usage_error("not a number in " + token);
    return a;
  }
  if (a.form == "u8sub") {
    auto parts = split(rest, ':');
    if (parts.size() != 3) usage_error("u8sub takes PRE:HEX:POST in " + token);
    a.before = parse_hex(parts[0], token);
    a.bytes = parse_hex(parts[1], token);
    a.after = parse_hex(parts[2], token);
    return a;
  }
  a.bytes = parse_hex(rest, token);
  if (a.form == "dataview" || a.form == "arraybuffer") return a;
  for (const TypedForm& f : TYPED_FORMS) {
    if (a.form == f.prefix) {
      if (a.bytes.size() % element_size(f.type) != 0) usage_error("byte count not a multiple of the element size in " + token);
      return a;
    }
  }
  usage_error("unknown argument " + token);
}

napi_value__* make_arg(const ScriptedArg& a) {
  if (a.form == "undefined") return make_value(Kind::Undefined);
  if (a.form == "null") return make_value(Kind::Null);
  if (a.form == "object") return make_value(Kind::Object);
  if (a.form == "array") return make_value(Kind::Array);
  if (a.form == "string") return make_string(a.text);
  if (a.form == "number") {
    napi_value__* v = make_value(Kind::Number);
    v->number = a.number;
    return v;
  }
  if (a.form == "arraybuffer") return make_array_buffer(a.bytes);
  if (a.form == "dataview") {
    napi_value__* v = make_value(Kind::DataView);
    v->buffer = make_array_buffer(a.bytes);
    v->length = a.bytes.size();
    return v;
  }
  if (a.form == "u8sub") {
    std::vector<std::uint8_t> all = a.before;
    all.insert(all.end(), a.bytes.begin(), a.bytes.end());
    all.insert(all.end(), a.after.begin(), a.after.end());
    return make_typed_array(napi_uint8_array, make_array_buffer(std::move(all)), a.before.size(), a.bytes.size());
  }
  for (const TypedForm& f : TYPED_FORMS) {
    if (a.form == f.prefix) {
      return make_typed_array(f.type, make_array_buffer(a.bytes), 0, a.bytes.size() / element_size(f.type));
    }
  }
  return make_value(Kind::Undefined);
}

std::string function_name(const std::string& given, const std::string& token) {
  std::string name = given.rfind("napi_", 0) == 0 ? given : "napi_" + given;
  for (std::string_view known : FUNCTION_NAMES) {
    if (known == name) return name;
  }
  usage_error("unknown function in " + token);
}

napi_status parse_status(const std::string& s, const std::string& token) {
  unsigned long value = 0;
  if (parse_unsigned(s, value)) {
    if (value > 0x7fffffffUL) usage_error("status out of range in " + token);
    return static_cast<napi_status>(value);
  }
  std::string name = s.rfind("napi_", 0) == 0 ? s.substr(5) : s;
  for (std::size_t i = 0; i < sizeof STATUS_NAMES / sizeof STATUS_NAMES[0]; ++i) {
    if (name == STATUS_NAMES[i]) return static_cast<napi_status>(i);
  }
  usage_error("unknown status in " + token);
}

// --fail FUNCTION:NTH:STATUS, --pending-on, --throw-on or --stop-js-on FUNCTION:NTH.
Injection parse_injection(const std::string& text, const std::string& option) {
  auto parts = split(text, ':');
  std::string token = option + " " + text;
  bool with_status = option == "--fail";
  if (parts.size() != (with_status ? 3u : 2u)) {
    usage_error(option + (with_status ? " takes FUNCTION:NTH:STATUS" : " takes FUNCTION:NTH"));
  }
  Injection inj;
  inj.function = function_name(parts[0], token);
  unsigned long nth = 0;
  if (!parse_unsigned(parts[1], nth) || nth == 0) usage_error("NTH counts from 1 in " + token);
  inj.nth = static_cast<unsigned>(nth);
  inj.raise_pending = option == "--pending-on";
  inj.throws = option == "--throw-on";
  inj.stops_js = option == "--stop-js-on";
  inj.status = with_status ? parse_status(parts[2], token) : napi_pending_exception;
  return inj;
}

struct Script {
  std::string addon;
  bool no_stderr = false;
  std::vector<Step> steps;
};

Script parse(int argc, char** argv) {
  Script script;
  script.steps.push_back(Step{Step::Register, {}, {}, {}, false, {}});
  std::optional<std::size_t> refuse_from;  // for the next --call
  auto value = [&](int& i, const char* option) -> std::string {
    if (i + 1 >= argc) usage_error(std::string(option) + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string t = argv[i];
    if (t == "--help" || t == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    Step& current = script.steps.back();
    if (t == "--version") {
      unsigned long v = 0;
      std::string s = value(i, "--version");
      if (!parse_unsigned(s, v) || v > 0xffffffffUL) usage_error("--version takes a number");
      host().version = static_cast<std::uint32_t>(v);
    } else if (t == "--trace") {
      host().trace = true;
    } else if (t == "--no-stderr") {
      script.no_stderr = true;
    } else if (t == "--call") {
      script.steps.push_back(Step{Step::Call, value(i, "--call"), {}, {}, false, refuse_from});
      refuse_from.reset();
    } else if (t == "--register") {
      script.steps.push_back(Step{Step::Register, {}, {}, {}, false, {}});
    } else if (t == "--gc") {
      script.steps.push_back(Step{Step::Gc, {}, {}, {}, false, {}});
    } else if (t == "--fail" || t == "--pending-on" || t == "--throw-on" || t == "--stop-js-on") {
      if (current.type == Step::Gc) usage_error(t + " cannot follow --gc");
      current.injections.push_back(parse_injection(value(i, t.c_str()), t));
    } else if (t == "--fail-bcrypt" || t == "--fail-rtlgenrandom") {
      if (!CAN_FAIL_SYSTEM_RANDOM) usage_error(t + " is unsupported on this platform (Windows only)");
      if (t == "--fail-rtlgenrandom") {
        host().fail_rtlgenrandom = true;
      } else {
        std::string s = value(i, "--fail-bcrypt");
        std::optional<std::uint32_t> status = parse_ntstatus(s);
        if (!status) usage_error("--fail-bcrypt takes a 32-bit status, 0xHEX or decimal");
        host().bcrypt_status = status;
      }
    } else if (t == "--fail-malloc-from") {
      unsigned long bytes = 0;
      if (!parse_unsigned(value(i, "--fail-malloc-from"), bytes) || bytes == 0) {
        usage_error("--fail-malloc-from takes a byte count from 1");
      }
      refuse_from = bytes;
    } else if (t == "--pre-pending") {
      if (current.type != Step::Call) usage_error("--pre-pending belongs to a --call");
      current.pre_pending = true;
    } else if (t.rfind("--", 0) == 0) {
      usage_error("unknown option " + t);
    } else if (current.type == Step::Call) {
      current.args.push_back(parse_arg(t));
    } else if (script.addon.empty()) {
      script.addon = t;
    } else {
      usage_error("unexpected " + t);
    }
  }
  if (script.addon.empty()) usage_error("no addon given");
  if (refuse_from) usage_error("--fail-malloc-from needs a --call after it");
  return script;
}

void report_unfired() {
  for (const Injection& inj : host().injections) {
    if (!inj.fired) out("unfired: " + inj.function + "#" + std::to_string(inj.nth));
  }
}

struct Environment {
  napi_env__* env = nullptr;
  napi_value__* exports = nullptr;
};

Environment register_addon(ModuleEntry entry, const Step& step) {
  auto owned = std::make_unique<napi_env__>();
  owned->id = static_cast<int>(host().envs.size()) + 1;
  Environment e{owned.get(), make_value(Kind::Object)};
  host().envs.push_back(std::move(owned));
  out("register env " + std::to_string(e.env->id));
  begin_phase(step.injections);
  napi_value returned = entry(e.env, e.exports);
  if (returned == e.exports) {
    out("entry returned: exports");
  } else if (returned == nullptr) {
    out("entry returned: null");
  } else {
    out("entry returned: other " + describe(returned));
  }
  std::string pending = "pending: ";
  pending += e.env->pending != nullptr ? describe(e.env->pending) : "none";
  out(pending);
  e.env->pending = nullptr;
  std::string keys;
  for (auto& [key, v] : e.exports->properties) {
    if (!keys.empty()) keys += ',';
    keys += quote(key);
  }
  out("exports: [" + keys + "]");
  report_unfired();
  return e;
}

void call_export(const Environment& e, const Step& step) {
  out("call " + step.name);
  napi_value__* function = nullptr;
  for (auto& [key, v] : e.exports->properties) {
    if (key == step.name) function = v;
  }
  if (function == nullptr || function->kind != Kind::Function) {
    out("result: no such function");
    return;
  }
  napi_callback_info__ info;
  info.this_value = e.exports;
  info.data = function->data;
  for (const ScriptedArg& a : step.args) info.arguments.push_back(make_arg(a));
  std::uint64_t first_new = host().next_serial;

  begin_phase(step.injections);
  if (step.pre_pending) e.env->pending = make_error("Error", "exception pending before the call");
  // Armed only now, so that loading, registering and making the arguments are not refused.
  if (step.refuse_allocations_from) fail_allocations_from(*step.refuse_allocations_from);
  napi_value returned = function->callback(e.env, &info);

  if (e.env->pending != nullptr) {
    if (returned != nullptr) out("anomaly: callback: returned a value while an exception is pending");
    out("thrown: " + describe(e.env->pending));
    e.env->pending = nullptr;
  } else if (returned == nullptr) {
    out("result: undefined");
  } else if (!is_value(returned)) {
    out("anomaly: callback: returned a handle that the host never gave out");
  } else if (returned->kind == Kind::TypedArray && returned->array_type == napi_uint8_array) {
    const auto& bytes = returned->buffer->bytes;
    out("result: Uint8Array hex=" + hex(bytes.data() + returned->byte_offset, returned->length) +
        " offset=" + std::to_string(returned->byte_offset) + " buffer=" + std::to_string(bytes.size()) +
        " fresh=" + (returned->buffer->serial >= first_new ? "yes" : "no"));
  } else {
    out("result: " + describe(returned));
  }
  report_unfired();
}

void collect(const Environment& e) {
  int ran = 0;
  for (auto& v : host().values) {
    for (const Finalizer& f : v->finalizers) {
      f.callback(e.env, f.data, f.hint);
      ++ran;
    }
    v->finalizers.clear();
  }
  out("gc: " + std::to_string(ran) + " finalizers ran");
}

}  // namespace

}  // namespace fakehost

int main(int argc, char** argv) {
  using namespace fakehost;
  prepare_standard_streams();
  Script script = parse(argc, argv);
  // Before loading: the addon must find no standard error from its first write on.
  if (script.no_stderr && !drop_standard_error()) {
    usage_error("--no-stderr is unsupported on this platform; start with descriptor 2 closed (2>&-)");
  }
  std::string error;
  ModuleEntry entry = load_addon(script.addon, error);
  if (entry == nullptr) {
    std::fprintf(stderr, "fakehost: cannot load %s: %s\n", script.addon.c_str(), error.c_str());
    return 3;
  }
  Environment current;
  for (const Step& step : script.steps) {
    switch (step.type) {
      case Step::Register:
        current = register_addon(entry, step);
        break;
      case Step::Call:
        call_export(current, step);
        break;
      case Step::Gc:
        collect(current);
        break;
    }
  }
  out("done");
  return 0;
}
