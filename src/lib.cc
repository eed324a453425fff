// The module entry, the export table and the handlers of the four exported functions.
#include <node_api.h>

#include <cstring>

#include "crypto/curve25519/curve25519.h"
#include "crypto/seal.h"
#include "host/call_frame.h"
#include "host/diagnostics.h"
#include "host/exports.h"
#include "host/fault.h"
#include "host/guarded_call.h"
#include "host/messages.h"
#include "host/napi_table.h"
#include "host/stack_burn.h"

namespace tamberlin {

namespace {

// The key rule: a key argument is exactly KEY_LEN bytes, copied out at once.
Key read_key(CallFrame& frame, std::size_t index) {
  ByteString bytes = frame.read_byte_argument(index);
  // The length must be checked before the copy: memcpy reads exactly KEY_LEN bytes whatever the
  // argument holds, so a 31-byte key would be read past its end.
  if (bytes.size() != KEY_LEN) messages::raise_wrong_key_length();
  Key key;
  std::memcpy(key.bytes, bytes.data(), KEY_LEN);
  return key;
}

// Builds the result array directly, so the sealing operations write into JavaScript's buffer.
class JsResult final : public ResultSink {
 public:
  explicit JsResult(CallFrame& frame) : frame_(frame) {}
  std::uint8_t* allocate(std::size_t length) override {
    CallFrame::Result result = frame_.make_result(length);
    value_ = result.value;
    return result.data;
  }
  napi_value value() const { return value_; }

 private:
  CallFrame& frame_;
  // Stays null until allocate runs, so the handlers read value() only once raise_unless_ok has
  // returned.
  napi_value value_ = nullptr;
};

// What the caller is told of each outcome that is not a success.
void raise_unless_ok(const SealOutcome& outcome) {
  using Kind = SealOutcome::Kind;
  // The raise calls must not return: no break follows them, so control would run on into the next
  // case.
  switch (outcome.kind) {
    case Kind::ok:
      return;
    case Kind::short_message:
      messages::raise_short_sealed(outcome.detail);
    // Both kinds raise the same error, so a JavaScript caller cannot tell them apart.
    case Kind::too_long:
    case Kind::refused:
      messages::raise_refused();
    case Kind::random_failed:
      messages::raise_random_failed(static_cast<std::uint32_t>(outcome.detail));
  }
  // A kind added to SealOutcome needs its own case above; reaching this point is undefined
  // behaviour.
  __builtin_unreachable();
}

napi_value to_x25519_priv_js(CallFrame& frame) {
  const Key seed = read_key(frame, 0);
  const Key secret = convert_secret_key(seed);
  return frame.make_byte_result(secret.bytes, KEY_LEN);
}

napi_value to_x25519_pub_js(CallFrame& frame) {
  const Key ed25519_public = read_key(frame, 0);
  // The conversion reports no failure: y = 1, which makes 1 - y zero, gives an all-zero key.
  const Key x25519_public = convert_public_key(ed25519_public);
  return frame.make_byte_result(x25519_public.bytes, KEY_LEN);
}

napi_value encrypt_js(CallFrame& frame) {
  // Arguments are read in order, so a seed of the wrong length is reported before the peer key or
  // plaintext is looked at.
  const Key seed = read_key(frame, 0);
  const Key peer = read_key(frame, 1);
  const ByteString plaintext = frame.read_byte_argument(2);
  JsResult result(frame);
  raise_unless_ok(seal_message(message_key(seed, peer), plaintext, result));
  return result.value();
}

napi_value decrypt_js(CallFrame& frame) {
  const Key seed = read_key(frame, 0);
  const Key peer = read_key(frame, 1);
  const ByteString sealed = frame.read_byte_argument(2);
  JsResult result(frame);
  // Any outcome but ok throws here, so whatever was allocated for a refused message is never
  // returned.
  raise_unless_ok(open_message(message_key(seed, peer), sealed, result));
  return result.value();
}

// Handler and burn constant are template arguments, which gives each row its own callback; a new
// operation needs a constant that suits it.
constexpr ExportRow EXPORTS[] = {
    {"to_x25519_priv", "tamberlin::to_x25519_priv_js", native_callback<to_x25519_priv_js, BURN_AFTER_SECRET_CONVERSION>},
    {"to_x25519_pub", "tamberlin::to_x25519_pub_js", native_callback<to_x25519_pub_js, BURN_AFTER_PUBLIC_CONVERSION>},
    {"encrypt", "tamberlin::encrypt_js", native_callback<encrypt_js, BURN_AFTER_SEAL>},
    {"decrypt", "tamberlin::decrypt_js", native_callback<decrypt_js, BURN_AFTER_OPEN>},
};

}  // namespace

}  // namespace tamberlin

extern "C" TAMBERLIN_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace tamberlin;
  // No C++ exception may unwind into the C caller, so both steps run inside the try.
  try {
    bind_host(env);
    register_exports(env, exports, EXPORTS);
  } catch (...) {
    fault_at_edge();
  }
  return exports;
}
