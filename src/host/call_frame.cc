#include "host/call_frame.h"

#include <cstring>

#include "host/array_limit.h"
#include "host/fault.h"
#include "host/messages.h"
#include "host/napi_table.h"
#include "host/platform.h"
#include "host/stack_burn.h"
#include "host/status.h"

namespace tamberlin {

namespace {
// napi_pending_exception is the host's own report (out of memory, say): leave it for the caller.
void expect_created(Status status, SourceSite site = SourceSite::here()) {
  if (status == napi_pending_exception) throw JsThrown{};
  expect_ok(status, site);
}

// Asked for a longer array, the host would end the process rather than fail the call.
void check_result_length(napi_env env, std::size_t length) {
  if (length <= SMALLEST_ARRAY_LIMIT) return;
  const std::size_t limit = largest_byte_array(env);
  if (length <= limit) return;
  messages::raise_result_too_long(length, limit);
}
// From here on glibc's malloc always maps fresh memory (32 MiB is the most its dynamic mmap
// threshold grows to), every page of which faults on first touch; below it the host often reuses
// pages already mapped, and the call measured no gain at 1 to 16 MiB.
constexpr std::size_t PREFAULT_FROM = std::size_t{32} << 20;
}  // namespace

void CallFrame::fetch_arguments() {
  std::size_t count = SLOTS;
  expect_ok(napi().get_cb_info(env_, info_, &count, slots_, nullptr, nullptr));
  arguments_ = slots_;
  if (count > SLOTS) {
    heap_.reset(static_cast<napi_value*>(checked_malloc(count * sizeof(napi_value))));
    std::size_t capacity = count;
    Status status = napi().get_cb_info(env_, info_, &capacity, heap_.get(), nullptr, nullptr);
    if (status != napi_ok) {
      heap_.reset();
      raise_status_fault(status);
    }
    arguments_ = heap_.get();
  }
  count_ = count;
  fetched_ = true;
}

void CallFrame::throw_type_error(std::string_view message) {
  napi_value text;
  if (Status status = napi().create_string_utf8(env_, message.data(), message.size(), &text); status != napi_ok) {
    if (js_stopped(env_, status)) throw JsThrown{};
    messages::raise_string_length_overflow(message.size());
  }
  napi_value error;
  if (expect_ok_unless_js_stopped(env_, napi().create_type_error(env_, nullptr, text, &error))) {
    expect_ok_unless_js_stopped(env_, napi().throw_error(env_, error));
  }
  throw JsThrown{};
}

ByteString CallFrame::read_byte_argument(std::size_t index) {
  if (!fetched_) fetch_arguments();
  if (index >= count_) throw_type_error(messages::NOT_ENOUGH_ARGUMENTS);
  napi_value value = arguments_[index];

  bool is_typed_array = false;
  expect_ok(napi().is_typedarray(env_, value, &is_typed_array));
  if (!is_typed_array) throw_type_error(messages::NOT_A_BYTE_ARRAY);

  napi_typedarray_type type;
  std::size_t length = 0;
  void* data = nullptr;
  expect_ok(napi().get_typedarray_info(env_, value, &type, &length, &data, nullptr, nullptr));
  if (type != napi_uint8_array && type != napi_uint8_clamped_array) throw_type_error(messages::NOT_A_BYTE_ARRAY);
  // The host's pointer is already at the view's first byte; for byte arrays elements are bytes.
  return ByteString(static_cast<const std::uint8_t*>(data), length);
}

CallFrame::Result CallFrame::make_result(std::size_t length) {
  // The host may save registers while it allocates, and by now they may hold key material.
  clear_vector_registers();
  check_result_length(env_, length);
  napi_value buffer;
  expect_created(napi().create_arraybuffer(env_, length, nullptr, &buffer));
  napi_value array;
  expect_created(napi().create_typedarray(env_, napi_uint8_array, length, buffer, 0, &array));

  napi_typedarray_type type;
  std::size_t got = 0;
  void* data = nullptr;
  expect_ok(napi().get_typedarray_info(env_, array, &type, &got, &data, nullptr, nullptr));
  if (got != length) messages::raise_result_length_mismatch();
  if (length >= PREFAULT_FROM) platform::prefault_for_writing(data, length);
  return Result{array, static_cast<std::uint8_t*>(data)};
}

napi_value CallFrame::make_byte_result(const std::uint8_t* bytes, std::size_t length) {
  Result result = make_result(length);
  if (length > 0) std::memcpy(result.data, bytes, length);
  return result.value;
}

}  // namespace tamberlin
