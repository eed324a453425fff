#include "cpu.h"

#include <cpuid.h>

#include <cstdint>

namespace tamberlin {
namespace {

struct Regs {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// A leaf above the processor's maximum reads as all zeros rather than as whatever the
// processor returns for out-of-range leaves.
Regs cpuid(unsigned leaf, unsigned subleaf) {
  Regs r;
  if (!__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) return Regs{};
  return r;
}

// Encoded by hand: some assemblers still in use do not know the mnemonic, and the intrinsic
// needs the xsave target on one compiler and not on another. Only run after OSXSAVE is seen.
std::uint64_t xgetbv0() {
  std::uint32_t lo = 0, hi = 0;
  __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return (std::uint64_t{hi} << 32) | lo;
}

bool bit(unsigned reg, int n) { return (reg >> n) & 1u; }

CpuFeatures probe() {
  CpuFeatures f;
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf < 1) return f;
  const Regs l1 = cpuid(1, 0);
  const bool pclmul = bit(l1.ecx, 1), ssse3 = bit(l1.ecx, 9), sse41 = bit(l1.ecx, 19);
  const bool aes = bit(l1.ecx, 25), osxsave = bit(l1.ecx, 27), avx = bit(l1.ecx, 28);
  f.aesni = aes && pclmul && ssse3 && sse41;
  if (max_leaf < 7) return f;
  const Regs l7 = cpuid(7, 0);
  f.bmi2_adx = bit(l7.ebx, 8) && bit(l7.ebx, 19);
  if (!f.aesni || !osxsave || !avx) return f;
  // XCR0 bit 1: the OS saves xmm state; bit 2: it saves the upper halves of ymm.
  const std::uint64_t xcr0 = xgetbv0();
  if ((xcr0 & 0x6) != 0x6) return f;
  f.avx = true;
  const bool avx2 = bit(l7.ebx, 5), vaes = bit(l7.ecx, 9), vpclmul = bit(l7.ecx, 10);
  f.vaes = avx2 && vaes && vpclmul;
  // F (bit 16), DQ (17), BW (30), VL (31).
  const bool avx512 = bit(l7.ebx, 16) && bit(l7.ebx, 17) && bit(l7.ebx, 30) && bit(l7.ebx, 31);
  f.avx512 = avx512 && (xcr0 & 0xE6) == 0xE6;
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = probe();
  return features;
}

}  // namespace tamberlin
