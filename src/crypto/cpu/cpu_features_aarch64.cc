#include <sys/auxv.h>

#include "cpu.h"

// The kernel's bit numbers (asm/hwcap.h), for C libraries whose headers lack them.
#ifndef HWCAP_AES
#define HWCAP_AES (1UL << 3)
#endif
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1UL << 4)
#endif
#ifndef HWCAP_SHA512
#define HWCAP_SHA512 (1UL << 21)
#endif

namespace tamberlin {
namespace {

// The ID registers cannot be read from user space on every kernel; the auxiliary vector is
// what the kernel promises, and it leaves out what it would trap.
CpuFeatures probe() {
  CpuFeatures f;
  const unsigned long hwcap = ::getauxval(AT_HWCAP);
  f.aes = (hwcap & HWCAP_AES) != 0;
  f.pmull = (hwcap & HWCAP_PMULL) != 0;
  f.sha512 = (hwcap & HWCAP_SHA512) != 0;
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = probe();
  return features;
}

}  // namespace tamberlin
