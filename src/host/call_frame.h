// One call of an exported function: its byte-array arguments and its Uint8Array result.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "host/alloc.h"

namespace tamberlin {

// Thrown when a JavaScript exception is pending, or the host can no longer run JavaScript, and the
// handler must stop; not a fault.
struct JsThrown {};

using ByteString = std::span<const std::uint8_t>;

class CallFrame {
 public:
  CallFrame(napi_env env, napi_callback_info info) noexcept : env_(env), info_(info) {}
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  // The bytes of argument `index`, borrowed for this call. Throws a TypeError (and JsThrown)
  // for a missing argument or one that is not a Uint8Array, Uint8ClampedArray or Buffer.
  ByteString read_byte_argument(std::size_t index);

  // A new Uint8Array over its own ArrayBuffer of `length` bytes, for the caller to fill before
  // it returns `value` to JavaScript.
  struct Result {
    napi_value value;
    std::uint8_t* data;
  };
  Result make_result(std::size_t length);
  napi_value make_byte_result(const std::uint8_t* bytes, std::size_t length);

 private:
  static constexpr std::size_t SLOTS = 4;
  struct Free {
    void operator()(napi_value* p) const noexcept { std::free(p); }
  };

  void fetch_arguments();
  [[noreturn]] void throw_type_error(std::string_view message);

  napi_env env_;
  napi_callback_info info_;
  bool fetched_ = false;
  std::size_t count_ = 0;
  napi_value* arguments_ = nullptr;
  napi_value slots_[SLOTS];
  std::unique_ptr<napi_value[], Free> heap_;
};

}  // namespace tamberlin
