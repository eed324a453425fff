// What the fuzz targets share: property checks that end the run like a crash, an exact-size
// result sink, the outcome of a call and a nonce taken from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/gcm/gcm.h"
#include "crypto/implementations.h"
#include "crypto/key.h"
#include "crypto/seal.h"

namespace fuzz {

// The reason for a failed check goes to stdout, apart from libFuzzer's own lines on stderr.
// abort() makes libFuzzer keep the input as a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::printf("fuzz check failed at %s:%d: %s\n", file, line, what);
  std::fflush(stdout);
  std::abort();
}

#define FUZZ_REQUIRE(condition) ((condition) ? (void)0 : ::fuzz::fail(#condition, __FILE__, __LINE__))

inline void print_hex(const char* label, std::span<const std::uint8_t> bytes) {
  std::printf("  %s (%zu):", label, bytes.size());
  for (std::uint8_t b : bytes) std::printf(" %02x", b);
  std::printf("\n");
}

inline void require_same(std::span<const std::uint8_t> ours, std::span<const std::uint8_t> reference,
                         const char* what, const char* file, int line) {
  if (ours.size() == reference.size() &&
      (ours.empty() || std::memcmp(ours.data(), reference.data(), ours.size()) == 0)) {
    return;
  }
  std::printf("fuzz check failed at %s:%d: %s differ\n", file, line, what);
  print_hex("ours", ours);
  print_hex("reference", reference);
  std::fflush(stdout);
  std::abort();
}

#define FUZZ_REQUIRE_SAME(ours, reference, what) ::fuzz::require_same((ours), (reference), (what), __FILE__, __LINE__)

// Takes fields off the front of the input; the variable-length field comes last so that it ends
// where libFuzzer's buffer ends and every overread hits AddressSanitizer's redzone.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  std::size_t left() const { return left_; }
  const std::uint8_t* take(std::size_t n) {
    FUZZ_REQUIRE(n <= left_);
    const std::uint8_t* p = data_;
    data_ += n;
    left_ -= n;
    return p;
  }
  tamberlin::Key key() {
    tamberlin::Key k;
    std::memcpy(k.bytes, take(tamberlin::KEY_LEN), tamberlin::KEY_LEN);
    return k;
  }
  std::uint8_t byte() { return *take(1); }
  std::uint32_t u32() {
    const std::uint8_t* p = take(4);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
  std::span<const std::uint8_t> rest() {
    const std::size_t n = left_;
    return {take(n), n};
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// Storage of exactly the requested size, so that a write past the result is caught too.
class Sink final : public tamberlin::ResultSink {
 public:
  std::uint8_t* allocate(std::size_t length) override {
    FUZZ_REQUIRE(buffer_ == nullptr);
    buffer_.reset(new std::uint8_t[length]);
    length_ = length;
    return buffer_.get();
  }
  bool allocated() const { return buffer_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {buffer_.get(), length_}; }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t length_ = 0;
};

// What one call gave: how it ended, and the bytes of its result when it succeeded.
struct Outcome {
  using Kind = tamberlin::SealOutcome::Kind;
  Kind kind = Kind::ok;
  std::uint64_t detail = 0;
  std::vector<std::uint8_t> result;

  bool ok() const { return kind == Kind::ok; }
  bool refused() const { return kind == Kind::refused; }
  bool short_message(std::size_t length) const { return kind == Kind::short_message && detail == length; }
  bool operator==(const Outcome&) const = default;
};

template <class Operation>
Outcome run(Operation&& operation) {
  Outcome outcome;
  Sink sink;
  const tamberlin::SealOutcome got = operation(sink);
  outcome.kind = got.kind;
  outcome.detail = got.detail;
  if (!got.ok()) return outcome;
  FUZZ_REQUIRE(sink.allocated());
  outcome.result.assign(sink.bytes().begin(), sink.bytes().end());
  return outcome;
}

// seal_message takes a plain function as its nonce source, so the nonce it hands out is set here
// before each call.
inline std::uint8_t next_nonce[tamberlin::NONCE_LEN];

inline std::uint32_t input_nonce(std::span<std::uint8_t> out) {
  FUZZ_REQUIRE(out.size() == tamberlin::NONCE_LEN);
  std::memcpy(out.data(), next_nonce, tamberlin::NONCE_LEN);
  return 0;
}

inline Outcome seal(const tamberlin::Key& key, const std::uint8_t nonce[tamberlin::NONCE_LEN],
                    std::span<const std::uint8_t> plaintext, const tamberlin::GcmImpl& impl) {
  std::memcpy(next_nonce, nonce, tamberlin::NONCE_LEN);
  return run([&](Sink& sink) { return tamberlin::seal_message(key, plaintext, sink, input_nonce, impl); });
}

inline Outcome open(const tamberlin::Key& key, std::span<const std::uint8_t> sealed, const tamberlin::GcmImpl& impl) {
  return run([&](Sink& sink) { return tamberlin::open_message(key, sealed, sink, impl); });
}

inline void print_outcome(const char* label, const Outcome& outcome) {
  if (!outcome.ok()) {
    std::printf("  %s: outcome %d (%llu)\n", label, static_cast<int>(outcome.kind),
                static_cast<unsigned long long>(outcome.detail));
  } else {
    print_hex(label, outcome.result);
  }
}

}  // namespace fuzz
