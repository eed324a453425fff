// The lists of implementations against the tests' own probe of the processor: each one's
// availability check, the available lists built from them, the one chosen, and the names a
// machine says it must run.
#include "crypto/implementations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "impls.h"

namespace tamberlin {
namespace {

// One implementation of either family, as far as its availability goes.
struct Registered {
  const char* name;
  bool (*available)();
};

std::vector<Registered> every_registered() {
  std::vector<Registered> out;
  for (const GcmImpl* impl : gcm_registered()) out.push_back({impl->name, impl->available});
  for (const CurveImpl* impl : curve_registered()) out.push_back({impl->name, impl->available});
  return out;
}

void PrintTo(const Registered& impl, std::ostream* os) { *os << impl.name; }

class AvailabilityCheck : public ::testing::TestWithParam<Registered> {};

// Runs on every processor: an implementation the processor lacks must say so, or the choice
// would run instructions the processor does not have.
TEST_P(AvailabilityCheck, AgreesWithTheTestsProbe) {
  const std::optional<bool> runs = test::processor_runs(GetParam().name);
  ASSERT_TRUE(runs.has_value()) << "the tests cannot probe the processor for " << GetParam().name << " (impls.h)";
  EXPECT_EQ(GetParam().available(), *runs);
}

INSTANTIATE_TEST_SUITE_P(Registered, AvailabilityCheck, ::testing::ValuesIn(every_registered()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Registration, NamesAreUniqueAndThePortableOnesComeFirst) {
  ASSERT_FALSE(gcm_registered().empty());
  ASSERT_FALSE(curve_registered().empty());
  // The portable implementations, which every processor runs, lead; the reference ones of the
  // cross-checks are among them.
  auto portable_lead = [](auto registered, const auto* reference, std::initializer_list<std::string_view> portable) {
    std::size_t lead = 0;
    while (lead < registered.size() && std::find(portable.begin(), portable.end(), registered[lead]->name) != portable.end()) ++lead;
    EXPECT_GE(lead, 1u);
    for (std::size_t i = lead; i < registered.size(); ++i)
      EXPECT_EQ(std::find(portable.begin(), portable.end(), registered[i]->name), portable.end()) << registered[i]->name;
    EXPECT_NE(std::find(registered.begin(), registered.begin() + lead, reference), registered.begin() + lead);
  };
  portable_lead(gcm_registered(), &GCM_SOFT, {"soft", "soft32", "soft32wide", "soft128"});
  portable_lead(curve_registered(), &CURVE_PORTABLE, {"portable", "portable32"});
  // TAMBERLIN_REQUIRE_IMPLS and the test names tell implementations apart by name alone.
  std::vector<std::string> names = test::registered_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// The available list is the registered one, in order, less what the processor lacks; the
// selected one is the last of it.
template <class Impl>
void expect_choice_follows_the_processor(std::span<const Impl* const> registered,
                                         std::span<const Impl* const> available, const Impl& selected) {
  std::vector<const Impl*> runnable;
  for (const Impl* impl : registered)
    if (test::processor_runs(impl->name).value_or(false)) runnable.push_back(impl);
  const std::vector<const Impl*> listed(available.begin(), available.end());
  EXPECT_EQ(listed, runnable);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), registered.front());
  EXPECT_EQ(&selected, listed.back());
  std::string names;
  for (const Impl* impl : registered)
    names += std::string(" ") + impl->name + (test::processor_runs(impl->name).value_or(false) ? "" : " (skipped)");
  std::cout << "[ INFO     ] registered:" << names << "; selected: " << selected.name << "\n";
}

TEST(GcmSelection, AvailableListMatchesTheProcessor) {
  expect_choice_follows_the_processor(gcm_registered(), gcm_available(), gcm_selected());
}

TEST(CurveSelection, AvailableListMatchesTheProcessor) {
  expect_choice_follows_the_processor(curve_registered(), curve_available(), curve_selected());
}

TEST(GcmSelection, EveryThreadGetsTheSameChoice) {
  const GcmImpl* seen[8] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &gcm_selected(); });
  for (auto& t : threads) t.join();
  for (const GcmImpl* s : seen) EXPECT_EQ(s, &gcm_selected());
}

TEST(CurveSelection, EveryThreadGetsTheSameChoice) {
  const CurveImpl* seen[8] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &curve_selected(); });
  for (auto& t : threads) t.join();
  for (const CurveImpl* s : seen) EXPECT_EQ(s, &curve_selected());
}

// A name the build does not register would otherwise require nothing at all: a misspelling, or
// an implementation of another architecture, must not pass for a machine that runs it.
TEST(RequiredImpls, AreRegisteredAndRunHere) {
  const std::vector<std::string>& required = test::required_impls();
  if (required.empty()) GTEST_SKIP() << "TAMBERLIN_REQUIRE_IMPLS names no implementation";
  const std::vector<std::string> registered = test::registered_names();
  std::string known;
  for (const std::string& name : registered) known += " " + name;
  for (const std::string& name : required) {
    if (std::find(registered.begin(), registered.end(), name) == registered.end()) {
      ADD_FAILURE() << "TAMBERLIN_REQUIRE_IMPLS names " << name << ", which this build does not register (registered:"
                    << known << ")";
      continue;
    }
    EXPECT_EQ(test::processor_runs(name), true) << name << " not supported by this processor";
  }
}

}  // namespace
}  // namespace tamberlin
