// How deep below its caller each operation writes to the stack, on every path, measured by
// painting: the burn after a successful call must reach below that operation's deepest success,
// and the burn after a refusal below every refusal. Prints every depth, which is how the burns
// were sized.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/curve25519/curve25519.h"
#include "crypto/gcm/gcm.h"
#include "crypto/implementations.h"
#include "crypto/seal.h"
#include "host/diagnostics.h"
#include "host/messages.h"
#include "host/stack_burn.h"

namespace tamberlin {
namespace {

constexpr std::size_t PAINT = 256 * 1024;
constexpr unsigned char COLOUR = 0xA5;
// The handlers, guarded_call and the call frame sit between the native callback and the
// operations; their frames together take under 512 bytes in the disassembly.
constexpr std::size_t HANDLER_FRAMES = 1024;

// Paints PAINT bytes just below the caller's frame and gives their lowest address.
__attribute__((noinline)) std::uintptr_t paint() {
  unsigned char area[PAINT];
  std::memset(area, COLOUR, sizeof area);
  // Through the asm, so the compiler neither drops the painting nor objects to the address.
  std::uintptr_t low = reinterpret_cast<std::uintptr_t>(area);
  __asm__ __volatile__("" : "+r"(low) : "r"(area) : "memory");
  return low;
}

// How many bytes below this frame `work` wrote: it runs where paint's area began.
__attribute__((noinline)) std::size_t depth_of(const std::function<void()>& work) {
  const std::uintptr_t low = paint();
  work();
  const auto* p = reinterpret_cast<const volatile unsigned char*>(low);
  std::size_t untouched = 0;
  while (untouched < PAINT && p[untouched] == COLOUR) ++untouched;
  return PAINT - untouched;
}

struct VectorSink final : ResultSink {
  std::vector<std::uint8_t> bytes;
  std::uint8_t* allocate(std::size_t length) override {
    bytes.assign(length, 0);
    return bytes.data();
  }
};

// A refusal as the binding gives it: the fault raised, reported and unwound to guarded_call.
void unwind(void (*raise)(SourceSite)) {
  try {
    raise(SourceSite::here());
  } catch (const Fault&) {
    fault_caught();
  }
}

// An outcome that is not a success, then the binding's refusal.
void refused(const std::function<SealOutcome()>& run) {
  const SealOutcome outcome = run();
  if (outcome.ok()) {
    ADD_FAILURE() << "not refused";
    return;
  }
  unwind(messages::raise_refused);
}

// A success's burn covers its deepest path with this much over again to spare: compilers and
// their versions lay out frames differently.
constexpr std::size_t MARGIN_PERCENT = 50;

struct Path {
  std::string name;
  std::function<void()> work;
};
// One exported operation: the burn after it returns a result, the paths a success takes and the
// ways it is refused.
struct Operation {
  std::string name;
  std::size_t burn_after_success;
  std::vector<Path> successes;
  std::vector<Path> refusals;
};

TEST(StackBurn, ReachesBelowEveryOperationOnEveryPath) {
  Key seed, peer;
  for (std::size_t i = 0; i < KEY_LEN; ++i) {
    seed.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    peer.bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  const Path wrong_key{"wrong key length", [] { unwind(messages::raise_wrong_key_length); }};
  Operation priv{"to_x25519_priv", BURN_AFTER_SECRET_CONVERSION, {{"convert_secret_key", [&] { convert_secret_key(seed); }}}, {wrong_key}};
  Operation pub{"to_x25519_pub", BURN_AFTER_PUBLIC_CONVERSION, {}, {wrong_key}};
  Operation encrypt{"encrypt", BURN_AFTER_SEAL, {{"message_key", [&] { message_key(seed, peer); }}}, {wrong_key}};
  Operation decrypt{"decrypt", BURN_AFTER_OPEN, {{"message_key", [&] { message_key(seed, peer); }}}, {wrong_key}};
  for (const CurveImpl* curve : curve_available()) {
    const std::string on = std::string(" on ") + curve->name;
    pub.successes.push_back({"convert_public_key" + on, [&, curve] { convert_public_key(peer, *curve); }});
    for (Operation* both : {&encrypt, &decrypt}) {
      both->successes.push_back({"convert_public_key" + on, [&, curve] { convert_public_key(peer, *curve); }});
      both->successes.push_back({"derive_shared_key" + on, [&, curve] { derive_shared_key(seed, peer, *curve); }});
    }
  }
  // The sinks outlive the table: sealing fills one, opening reads it.
  std::vector<std::unique_ptr<VectorSink>> sinks;
  for (const GcmImpl* gcm : gcm_available()) {
    // Empty, partial, both batch widths and past them.
    for (std::size_t length : {0, 17, 128, 256, 300, 4101}) {
      const std::string on = " of " + std::to_string(length) + " on " + gcm->name;
      auto& sealed = *sinks.emplace_back(std::make_unique<VectorSink>());
      auto& opened = *sinks.emplace_back(std::make_unique<VectorSink>());
      encrypt.successes.push_back({"seal_message" + on, [&, gcm, length] {
        const std::vector<std::uint8_t> plaintext(length, 0x5A);
        seal_message(seed, plaintext, sealed, fill_random, *gcm);
      }});
      decrypt.successes.push_back({"open_message" + on, [&, gcm] {
        if (!open_message(seed, sealed.bytes, opened, *gcm).ok()) ADD_FAILURE() << "not opened";
      }});
      decrypt.refusals.push_back({"forged open_message" + on, [&, gcm] {
        std::vector<std::uint8_t> forged = sealed.bytes;
        forged.back() ^= 1;
        refused([&] { return open_message(seed, forged, opened, *gcm); });
      }});
    }
    decrypt.refusals.push_back({std::string("short open_message on ") + gcm->name, [&, gcm] {
      VectorSink opened;
      const std::uint8_t five[5] = {};
      refused([&] { return open_message(seed, five, opened, *gcm); });
    }});
  }

  for (const Operation* op : {&priv, &pub, &encrypt, &decrypt}) {
    // Every path in the order of the table: each opening reads what the sealing before it made.
    std::size_t deepest_success = 0, deepest_refusal = 0;
    std::string success_name, refusal_name;
    for (const auto& [kind, paths, deepest, name] :
         {std::tie("success", op->successes, deepest_success, success_name),
          std::tie("refusal", op->refusals, deepest_refusal, refusal_name)}) {
      for (const Path& path : paths) {
        const std::size_t depth = depth_of(path.work);
        std::cout << "[ INFO     ] " << op->name << " " << kind << ", " << path.name << ": " << depth << " bytes\n";
        if (depth > deepest) deepest = depth, name = path.name;
      }
    }
    const std::size_t needed = (deepest_success + HANDLER_FRAMES) * (100 + MARGIN_PERCENT) / 100;
    std::cout << "[ INFO     ] " << op->name << ": deepest success " << success_name << ", " << deepest_success
              << " bytes, burn " << op->burn_after_success << " (needs " << needed << "); deepest refusal "
              << refusal_name << ", " << deepest_refusal << " bytes, burn " << STACK_BURN_BYTES << "\n";
    EXPECT_LE(needed, op->burn_after_success) << op->name << ": " << success_name;
    EXPECT_LE(deepest_refusal + HANDLER_FRAMES, STACK_BURN_BYTES) << op->name << ": " << refusal_name;
    EXPECT_LE(op->burn_after_success, STACK_BURN_BYTES) << op->name;
  }
}

// What the burn leaves below its caller, at each size it is asked for: zeros over its whole
// reach, short of its own return address and saved registers at the top (on Windows xmm6-15 too,
// callee-saved there).
TEST(StackBurn, ZeroesItsWholeReach) {
  for (std::size_t bytes : {BURN_AFTER_SECRET_CONVERSION, BURN_AFTER_PUBLIC_CONVERSION, BURN_AFTER_SEAL,
                            BURN_AFTER_OPEN, STACK_BURN_BYTES}) {
    const std::uintptr_t low = paint();
    burn_stack_and_registers(bytes);
    const auto* p = reinterpret_cast<const volatile unsigned char*>(low + PAINT - bytes);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i + 256 < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes;
  }
}

}  // namespace
}  // namespace tamberlin
