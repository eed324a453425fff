// The module entry, the export table and the handlers of the four exported functions.
#include <node_api.h>

#include <cstring>

#include "crypto/convert.h"
#include "crypto/seal.h"
#include "crypto/x25519.h"
#include "host/call_frame.h"
#include "host/diagnostics.h"
#include "host/exports.h"
#include "host/fault.h"
#include "host/guarded_call.h"
#include "host/napi_table.h"

namespace tamberlin {

namespace {

// The key rule: a key argument is exactly KEY_LEN bytes, copied out at once.
Key read_key(CallFrame& frame, std::size_t index) {
  ByteString bytes = frame.read_byte_argument(index);
  if (bytes.size() != KEY_LEN) raise_failed_result("ArrayConversionError(())");
  Key key;
  std::memcpy(key.bytes, bytes.data(), KEY_LEN);
  return key;
}

napi_value to_x25519_priv_js(CallFrame& frame) {
  Key seed = read_key(frame, 0);
  Key secret = convert_secret_key(seed);
  return frame.make_byte_result(secret.bytes, KEY_LEN);
}

napi_value to_x25519_pub_js(CallFrame& frame) {
  Key ed25519_public = read_key(frame, 0);
  Key x25519_public = convert_public_key(ed25519_public);
  return frame.make_byte_result(x25519_public.bytes, KEY_LEN);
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
  napi_value value_ = nullptr;
};

// Reads own seed, peer key and the message, then derives the message key both sides share.
struct SealArguments {
  Key message_key;
  ByteString message;
};

SealArguments read_seal_arguments(CallFrame& frame) {
  Key seed = read_key(frame, 0);
  Key peer = read_key(frame, 1);
  ByteString message = frame.read_byte_argument(2);
  Key secret = convert_secret_key(seed);
  Key peer_u = convert_public_key(peer);
  return SealArguments{derive_shared_key(secret, peer_u), message};
}

napi_value encrypt_js(CallFrame& frame) {
  SealArguments arguments = read_seal_arguments(frame);
  JsResult result(frame);
  seal_message(arguments.message_key, arguments.message, result);
  return result.value();
}

napi_value decrypt_js(CallFrame& frame) {
  SealArguments arguments = read_seal_arguments(frame);
  JsResult result(frame);
  open_message(arguments.message_key, arguments.message, result);
  return result.value();
}

constexpr ExportRow EXPORTS[] = {
    {"to_x25519_priv", "tamberlin::to_x25519_priv_js", native_callback<to_x25519_priv_js>},
    {"to_x25519_pub", "tamberlin::to_x25519_pub_js", native_callback<to_x25519_pub_js>},
    {"encrypt", "tamberlin::encrypt_js", native_callback<encrypt_js>},
    {"decrypt", "tamberlin::decrypt_js", native_callback<decrypt_js>},
};

}  // namespace

}  // namespace tamberlin

extern "C" TAMBERLIN_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace tamberlin;
  try {
    bind_host(env);
    register_exports(env, exports, EXPORTS);
  } catch (...) {
    fault_at_edge();
  }
  return exports;
}
