/*
 * Drives the limiter under a virtual clock: the first Check passes, a Check exactly one window
 * later fails, one microsecond more passes, and Reset makes the next Check pass again.
 */
#include "tamrel_base/logger/interval_limiter.h"

#include <gtest/gtest.h>

#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

TEST(IntervalLimiterTest, PassesOnlyWhenMoreThanTheWindowHasGone) {
  base::test::ScopedVirtualClock clock;
  IntervalLimiter limiter(1000);
  EXPECT_TRUE(limiter.Check());
  EXPECT_FALSE(limiter.Check());
  clock.Advance(base::TimeDelta::FromMilliseconds(1000));
  EXPECT_FALSE(limiter.Check());  // exactly the window
  clock.Advance(base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(limiter.Check());
  limiter.Reset();
  EXPECT_TRUE(limiter.Check());
  EXPECT_FALSE(limiter.Check());
}

}  // namespace
}  // namespace tamrel
