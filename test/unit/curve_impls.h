// The curve implementations this processor runs, for tests that run one body over each.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cpu_bmi2_adx.h"
#include "crypto/curve25519_impl.h"

namespace tamberlin {

// Names the implementation in failure messages of the parameterized tests.
inline void PrintTo(const CurveImpl* impl, std::ostream* os) { *os << impl->name; }

namespace test {

inline std::vector<const CurveImpl*> runnable_curve_impls() {
  std::vector<const CurveImpl*> out{&CURVE_PORTABLE};
#if defined(__x86_64__)
  if (cpu_has_bmi2_adx()) out.push_back(&CURVE_ADX);
#endif
  return out;
}

inline std::string curve_impl_name(const testing::TestParamInfo<const CurveImpl*>& info) {
  return info.param->name;
}

}  // namespace test
}  // namespace tamberlin
