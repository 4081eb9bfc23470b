#include "tamrel_base/logger/log_filter_registry.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

using U64 = ValueRangeChangedFilterDescription<uint64_t>;
using Dbl = ValueRangeChangedFilterDescription<double>;
using I32 = ValueRangeChangedFilterDescription<int32_t>;

// Each test uses call-site keys of its own: the registry is process-wide.
class LogFilterTest : public testing::Test {
 protected:
  bool Log(const LogFilterDescriptions& descriptions) {
    return registry_.UpdateAndShouldPass(key_, "", descriptions);
  }
  static LogFilterDescriptions Values(std::vector<uint64_t> values) {
    LogFilterDescriptions out;
    for (uint64_t v : values)
      out.push_back(std::make_shared<U64>(v));
    return out;
  }

  LogFilterRegistry& registry_ = LogFilterRegistry::GetInstance();
  std::string key_ = testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(LogFilterTest, PassesOnlyWhenAnyNumberChanged) {
  EXPECT_TRUE(Log(Values({1, 2})));   // first line of the call site
  EXPECT_FALSE(Log(Values({1, 2})));
  EXPECT_TRUE(Log(Values({1, 3})));
  EXPECT_FALSE(Log(Values({1, 3})));
  EXPECT_TRUE(Log(Values({1, 3, 0})));  // another count: new filters
  EXPECT_FALSE(Log(Values({1, 3, 0})));
  EXPECT_TRUE(Log({}));  // no filters: always passes
  EXPECT_TRUE(Log({}));
}

TEST_F(LogFilterTest, SeparateCallSitesKeepSeparateMemories) {
  EXPECT_TRUE(registry_.UpdateAndShouldPass(key_ + "_a", "", Values({5})));
  EXPECT_TRUE(registry_.UpdateAndShouldPass(key_ + "_b", "", Values({5})));
  EXPECT_FALSE(registry_.UpdateAndShouldPass(key_ + "_a", "", Values({5})));
  EXPECT_TRUE(registry_.UpdateAndShouldPass(key_ + "_a", "module", Values({5})));
  // The two-step form decides the same way.
  registry_.UpdateFilters(key_ + "_b", "", Values({5}));
  EXPECT_FALSE(registry_.ShouldPass(key_ + "_b", ""));
}

TEST_F(LogFilterTest, BoundariesPassWhenTheValueChangesBucket) {
  struct Step {
    int32_t value;
    bool passes;
    std::set<int32_t> boundaries = {5, 10, 20};
    int32_t margin = 0;
  };
  const std::set<int32_t> k40And80 = {40, 80};
  const Step kSteps[] = {
      // Buckets 5, 5, 10, 10, 20, above all, above all, 20.
      {3, true}, {4, false}, {7, true}, {10, false},
      {11, true}, {25, true}, {100, false}, {20, true},
      // Another number of boundaries: the next line passes (bucket 80).
      {60, true, k40And80, 5},
      // A margin of 5: leaving bucket 80 upwards takes more than 85 ...
      {84, false, k40And80, 5}, {85, false, k40And80, 5}, {86, true, k40And80, 5},
      // ... and downwards 35 or less.
      {60, true, k40And80, 5}, {36, false, k40And80, 5}, {35, true, k40And80, 5},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.value);
    EXPECT_EQ(Log({std::make_shared<I32>(step.value, step.boundaries, step.margin)}),
              step.passes);
  }
}

TEST_F(LogFilterTest, DescriptionOfAnotherNameLeavesTheFilterAlone) {
  ValueRangeChangedFilter<int32_t> filter;
  const I32 first(60, {40, 80}, 5);
  filter.Update(&first);
  EXPECT_TRUE(filter.ShouldPass());
  const ThrotterFilterDescription other(1000);
  filter.Update(&other);
  EXPECT_TRUE(filter.ShouldPass());  // still the first line's answer
  const I32 same_bucket(84, {40, 80}, 5);
  filter.Update(&same_bucket);
  EXPECT_FALSE(filter.ShouldPass());
}

TEST_F(LogFilterTest, DoublesChangeBeyondOneBillionth) {
  struct Step {
    double value;
    bool passes;
  };
  const Step kSteps[] = {{1.0, true}, {1.0000000001, false}, {1.00001, true}, {1.00001, false}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.value);
    EXPECT_EQ(Log({std::make_shared<Dbl>(step.value)}), step.passes);
  }
}

TEST_F(LogFilterTest, ArgumentThatChangesTypeIsNotMisread) {
  EXPECT_TRUE(Log(Values({7})));
  EXPECT_FALSE(Log(Values({7})));
  // Same count, other kind: the integer filter ignores it and keeps 7.
  EXPECT_FALSE(Log({std::make_shared<Dbl>(7.5)}));
  EXPECT_FALSE(Log(Values({7})));
  EXPECT_TRUE(Log(Values({8})));
}

TEST_F(LogFilterTest, ThrottleKeepsTheIntervalOfItsFirstLine) {
  base::test::ScopedVirtualClock clock;
  auto throttle = [](int ms) {
    return LogFilterDescriptions{std::make_shared<ThrotterFilterDescription>(ms)};
  };
  EXPECT_TRUE(Log(throttle(1000)));
  clock.Advance(base::TimeDelta::FromMilliseconds(500));
  EXPECT_FALSE(Log(throttle(100)));  // the later interval is ignored
  clock.Advance(base::TimeDelta::FromMilliseconds(501));
  EXPECT_TRUE(Log(throttle(100)));
}

TEST_F(LogFilterTest, OldestCallSiteIsForgottenPastTwoThousand) {
  const std::string module = key_;  // a table of its own
  auto log = [&](int site) {
    return registry_.UpdateAndShouldPass("site" + std::to_string(site), module, Values({1}));
  };
  for (int site = 0; site < 2000; ++site)
    ASSERT_TRUE(log(site));
  EXPECT_FALSE(log(0));  // now the most recently used; site 1 is the oldest
  EXPECT_TRUE(log(2000));
  EXPECT_FALSE(log(0));
  EXPECT_TRUE(log(1));  // forgotten: counts as new
}

TEST_F(LogFilterTest, AResetForgetsEveryCallSite) {
  EXPECT_TRUE(Log(Values({1})));
  EXPECT_FALSE(Log(Values({1})));
  registry_.ResetForTesting();
  EXPECT_TRUE(Log(Values({1})));
  EXPECT_FALSE(Log(Values({1})));
}

TEST_F(LogFilterTest, OneCallSiteLoggedFromManyThreadsStaysConsistent) {
  std::atomic<int> passes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < 2000; ++i) {
        if (Log(Values({i / 100, static_cast<uint64_t>(t)})))
          ++passes;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_GE(passes.load(), 20);
}

}  // namespace
}  // namespace tamrel
