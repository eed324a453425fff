// Preloaded into a test program, it makes the process look like an AArch64 processor without the
// Cryptography Extensions (a Raspberry Pi 4's Cortex-A72): getauxval(AT_HWCAP) loses the AES,
// PMULL, SHA and SHA-512 bits. QEMU's user-mode models all have them, so this is how the software
// paths get run there. The emulated processor still executes the instructions; only what the
// kernel reports changes, which is all that the choice of a path reads.
#include <dlfcn.h>
#include <sys/auxv.h>

#include <cstdlib>

namespace {

using Getauxval = unsigned long (*)(unsigned long);

Getauxval real_getauxval() {
  static const Getauxval real = reinterpret_cast<Getauxval>(::dlsym(RTLD_NEXT, "getauxval"));
  return real;
}

// The loader has read LD_PRELOAD already. Left in the environment it would reach the build
// machine's programs this one starts (the launcher scripts), whose loader cannot use an AArch64
// library and says so on standard error; the launchers put it back for each AArch64 program.
__attribute__((constructor)) void leave_no_preload() { ::unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned long getauxval(unsigned long type) noexcept {
  unsigned long value = real_getauxval()(type);
  if (type == AT_HWCAP) value &= ~(HWCAP_AES | HWCAP_PMULL | HWCAP_SHA1 | HWCAP_SHA2 | HWCAP_SHA512);
  return value;
}
