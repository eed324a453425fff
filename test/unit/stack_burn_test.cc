// How deep below its caller each operation writes to the stack, on every path, measured by
// painting: the burn after every call must reach below the deepest of them. Prints every depth,
// which is how STACK_BURN_BYTES was sized.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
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

// A refusal as the binding gives it: the outcome, then the fault with its report and unwinding.
void refused(const std::function<SealOutcome()>& run) {
  const SealOutcome outcome = run();
  if (outcome.ok()) {
    ADD_FAILURE() << "not refused";
    return;
  }
  try {
    messages::raise_refused();
  } catch (const Fault&) {
    fault_caught();
  }
}

TEST(StackBurn, ReachesBelowEveryOperationOnEveryPath) {
  Key seed, peer;
  for (std::size_t i = 0; i < KEY_LEN; ++i) {
    seed.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    peer.bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  std::size_t deepest = 0;
  std::string deepest_name;
  auto measure = [&](const std::string& name, const std::function<void()>& work) {
    const std::size_t depth = depth_of(work);
    std::cout << "[ INFO     ] " << name << ": " << depth << " bytes\n";
    if (depth > deepest) deepest = depth, deepest_name = name;
  };

  measure("convert_secret_key", [&] { convert_secret_key(seed); });
  for (const CurveImpl* curve : curve_available()) {
    const std::string on = std::string(" on ") + curve->name;
    measure("convert_public_key" + on, [&] { convert_public_key(peer, *curve); });
    measure("derive_shared_key" + on, [&] { derive_shared_key(seed, peer, *curve); });
  }
  for (const GcmImpl* gcm : gcm_available()) {
    // Empty, partial, both batch widths and past them.
    for (std::size_t length : {0, 17, 128, 256, 300, 4101}) {
      const std::string on = " of " + std::to_string(length) + " on " + gcm->name;
      const std::vector<std::uint8_t> plaintext(length, 0x5A);
      VectorSink sealed, opened;
      measure("seal_message" + on, [&] { seal_message(seed, plaintext, sealed, fill_random, *gcm); });
      measure("open_message" + on, [&] { open_message(seed, sealed.bytes, opened, *gcm); });
      std::vector<std::uint8_t> forged = sealed.bytes;
      forged.back() ^= 1;
      measure("refused open_message" + on, [&] { refused([&] { return open_message(seed, forged, opened, *gcm); }); });
    }
    measure(std::string("refused short open_message on ") + gcm->name, [&] {
      VectorSink opened;
      const std::uint8_t five[5] = {};
      refused([&] { return open_message(seed, five, opened, *gcm); });
    });
  }
  std::cout << "[ INFO     ] deepest: " << deepest_name << ", " << deepest << " bytes; burn " << STACK_BURN_BYTES << "\n";
  EXPECT_LE(deepest + HANDLER_FRAMES, STACK_BURN_BYTES) << deepest_name;
}

// What the burn leaves below its caller: zeros over its whole reach, short of its own return
// address and saved registers at the top (on Windows xmm6-15 too, callee-saved there).
TEST(StackBurn, ZeroesItsWholeReach) {
  const std::uintptr_t low = paint();
  burn_stack_and_registers();
  const auto* p = reinterpret_cast<const volatile unsigned char*>(low + PAINT - STACK_BURN_BYTES);
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i + 256 < STACK_BURN_BYTES; ++i) nonzero += p[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

}  // namespace
}  // namespace tamberlin
