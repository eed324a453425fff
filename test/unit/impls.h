// Running one test body on every registered implementation, visibly: the tests' own probe of the
// processor, asked of CPUID (or the kernel's hardware capabilities) directly rather than of the
// library, so that a wrong probe there shows; and the fixture that reports an implementation this
// processor lacks as skipped, or as failed where TAMBERLIN_REQUIRE_IMPLS names it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "crypto/implementations.h"

namespace tamberlin {

// Name the implementation in the messages of parameterized tests.
inline void PrintTo(const GcmImpl* impl, std::ostream* os) { *os << impl->name; }
inline void PrintTo(const CurveImpl* impl, std::ostream* os) { *os << impl->name; }

namespace test {

#if defined(__x86_64__)
namespace cpu {

struct Leaf {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

// A leaf beyond the processor's last reads as zeros.
inline Leaf cpuid(unsigned leaf) {
  Leaf r;
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) >= leaf) __cpuid_count(leaf, 0, r.a, r.b, r.c, r.d);
  return r;
}

inline bool bit(unsigned reg, int n) { return (reg >> n) & 1; }

// Only to be run once CPUID has shown OSXSAVE.
__attribute__((target("xsave"))) inline std::uint64_t xcr0() { return __builtin_ia32_xgetbv(0); }

}  // namespace cpu
#endif

// Whether this processor (and its OS) runs the named implementation; nothing for a name the
// tests do not know how to probe, which a new implementation must then be added to here.
inline std::optional<bool> processor_runs(std::string_view name) {
  if (name == "soft" || name == "soft32" || name == "soft32wide" || name == "soft128" || name == "portable" || name == "portable32") return true;
#if defined(__x86_64__)
  using cpu::bit;
  const cpu::Leaf l1 = cpu::cpuid(1), l7 = cpu::cpuid(7);
  // Leaf 1 ECX: PCLMULQDQ 1, SSSE3 9, SSE4.1 19, AES 25, OSXSAVE 27, AVX 28.
  const bool aesni = bit(l1.c, 1) && bit(l1.c, 9) && bit(l1.c, 19) && bit(l1.c, 25);
  if (name == "aesni") return aesni;
  // 256-bit registers need the OS to save their upper halves: XCR0 bits 1 (SSE) and 2 (AVX).
  const bool ymm_saved = bit(l1.c, 27) && bit(l1.c, 28) && (cpu::xcr0() & 6) == 6;
  // Leaf 7 EBX: AVX2 5; ECX: VAES 9, VPCLMULQDQ 10.
  const bool vaes = aesni && ymm_saved && bit(l7.b, 5) && bit(l7.c, 9) && bit(l7.c, 10);
  if (name == "aesni_avx") return aesni && ymm_saved;
  if (name == "vaes") return vaes;
  if (name == "vaes512") {
    // Leaf 7 EBX: AVX512F 16, DQ 17, BW 30, VL 31; XCR0 bits 5-7: opmasks and all of zmm0-31.
    return vaes && bit(l7.b, 16) && bit(l7.b, 17) && bit(l7.b, 30) && bit(l7.b, 31) && (cpu::xcr0() & 0xE0) == 0xE0;
  }
  // Leaf 7 EBX: BMI2 (MULX) 8, ADX 19.
  if (name == "adx") return bit(l7.b, 8) && bit(l7.b, 19);
#elif defined(__aarch64__) && defined(__linux__)
  if (name == "armv8") {
    const unsigned long caps = ::getauxval(AT_HWCAP);
    return (caps & HWCAP_AES) != 0 && (caps & HWCAP_PMULL) != 0;
  }
#endif
  return std::nullopt;
}

// TAMBERLIN_REQUIRE_IMPLS: a comma-separated list of names this machine is known to run.
inline const std::vector<std::string>& required_impls() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const char* env = std::getenv("TAMBERLIN_REQUIRE_IMPLS");
    std::string_view rest = env != nullptr ? env : "";
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (!item.empty()) out.emplace_back(item);
    }
    return out;
  }();
  return names;
}

inline bool is_required(std::string_view name) {
  for (const std::string& required : required_impls())
    if (required == name) return true;
  return false;
}

// Every registered name of both families, in list order.
inline std::vector<std::string> registered_names() {
  std::vector<std::string> out;
  for (const GcmImpl* impl : gcm_registered()) out.emplace_back(impl->name);
  for (const CurveImpl* impl : curve_registered()) out.emplace_back(impl->name);
  return out;
}

// Skips the running test when this processor lacks the implementation, fails it instead when
// TAMBERLIN_REQUIRE_IMPLS names it. Called from SetUp, either keeps the body from running.
inline void skip_unless_processor_runs(std::string_view name) {
  const std::optional<bool> runs = processor_runs(name);
  if (!runs.has_value()) FAIL() << "the tests cannot probe the processor for " << name << " (impls.h)";
  if (*runs) return;
  if (is_required(name))
    FAIL() << name << " not supported by this processor, which TAMBERLIN_REQUIRE_IMPLS says runs it";
  GTEST_SKIP() << name << " not supported by this processor";
}

// One test body per implementation; the body runs only where the processor can run it.
template <class Impl>
class EveryImpl : public testing::TestWithParam<const Impl*> {
 protected:
  void SetUp() override { skip_unless_processor_runs(this->GetParam()->name); }
  const Impl& impl() const { return *this->GetParam(); }
};

template <class Impl>
std::string impl_name(const testing::TestParamInfo<const Impl*>& info) {
  return info.param->name;
}

// The registered implementations for which keep(impl) holds: the ones that have an optional
// entry point, or all but the portable yardstick.
template <class Impl, class Keep>
std::vector<const Impl*> registered_where(std::span<const Impl* const> registered, Keep keep) {
  std::vector<const Impl*> out;
  for (const Impl* impl : registered)
    if (keep(*impl)) out.push_back(impl);
  return out;
}

}  // namespace test
}  // namespace tamberlin
