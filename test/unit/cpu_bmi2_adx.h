// Whether this processor runs MULX, ADCX and ADOX, asked of CPUID directly rather than of
// cpu_features(), so that a wrong probe shows.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tamberlin::test {

#if !defined(__x86_64__)
// Other processors have no such code compiled in.
inline bool cpu_has_bmi2_adx() { return false; }
#else
inline bool cpu_has_bmi2_adx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  // Leaf 7, EBX: bit 8 BMI2, bit 19 ADX. One compiler's runtime does not know ADX by name.
  return __builtin_cpu_supports("bmi2") && ((b >> 19) & 1) && ((b >> 8) & 1);
}
#endif

}  // namespace tamberlin::test
