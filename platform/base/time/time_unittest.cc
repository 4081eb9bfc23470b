/*
 * Checks how Time, TimeTicks and TimeDelta convert, split into fields and rebuild from them,
 * against fixed instants. Local cases switch the process zone through ScopedTimeZone for one loop
 * pass at a time. Clock cases swap in a virtual clock only inside a block, so later reads see the
 * real clock again.
 */
#include "platform/base/time/time.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "testing/base/scoped_time_zone.h"
#include "testing/base/virtual_clock.h"

namespace base {
namespace {

using test::ScopedTimeZone;

TEST(TimeTest, EpochsAreMicrosecondsSince1601) {
  // The internal value counts microseconds from 1601, so the Unix epoch sits at a large positive
  // value rather than at zero.
  EXPECT_EQ(Time::UnixEpoch().ToInternalValue(), INT64_C(11644473600000000));
  EXPECT_EQ(Time::FromTimeT(0), Time::UnixEpoch());
  EXPECT_EQ(Time::FromJavaTime(1500).ToJavaTime(), 1500);
  const Time now = Time::Now();
  // Two seconds of slack, because Now() and time() are read at different instants and time() drops
  // the fraction.
  EXPECT_NEAR(static_cast<double>(now.ToTimeT()), static_cast<double>(time(nullptr)), 2.0);
}

TEST(TimeTest, ExplodesInUtcWithFlooredMilliseconds) {
  struct Case {
    int64_t unix_us;
    Time::Exploded expected;
  };
  // Fields are year, month, day_of_week, day_of_month, hour, minute, second, millisecond;
  // day_of_week counts from Sunday as 0, so the epoch, a Thursday, reads 4.
  const Case kCases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // 2026-12-13 14:00:47.123999 UTC: milliseconds truncate.
      {INT64_C(1797170447123999), {2026, 12, 0, 13, 14, 0, 47, 123}},
      // Half a millisecond before a second stays in that second.
      {INT64_C(1797170447999500), {2026, 12, 0, 13, 14, 0, 47, 999}},
      // Before 1970 the second floors, the milliseconds stay positive.
      {-1000, {1969, 12, 3, 31, 23, 59, 59, 999}},
      {INT64_C(951782400000000), {2000, 2, 2, 29, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.unix_us);
    Time::Exploded e;
    (Time::UnixEpoch() + TimeDelta::FromMicroseconds(c.unix_us)).UTCExplode(&e);
    EXPECT_EQ(e.year, c.expected.year);
    EXPECT_EQ(e.month, c.expected.month);
    EXPECT_EQ(e.day_of_week, c.expected.day_of_week);
    EXPECT_EQ(e.day_of_month, c.expected.day_of_month);
    EXPECT_EQ(e.hour, c.expected.hour);
    EXPECT_EQ(e.minute, c.expected.minute);
    EXPECT_EQ(e.second, c.expected.second);
    EXPECT_EQ(e.millisecond, c.expected.millisecond);
  }
}

TEST(TimeTest, LocalFieldsFollowTheZoneAndItsOffset) {
  struct Case {
    const char* tz;
    long offset_seconds;
    int hour;
    int minute;
  };
  // POSIX zone strings name the offset west of UTC.
  const Case kCases[] = {
      {"UTC0", 0, 14, 0},
      {"IST-5:30", 19800, 19, 30},
      {"EST5", -18000, 9, 0},
  };
  // The same instant as the second UTC case but with exactly 123 ms, so the round trip through
  // whole milliseconds can compare equal.
  const Time t = Time::UnixEpoch() + TimeDelta::FromMicroseconds(INT64_C(1797170447123000));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    Time::Exploded e;
    t.LocalExplode(&e);
    // UtcOffsetSeconds is positive east of UTC, the reverse of the POSIX sign: "IST-5:30" gives
    // 5.5 × 3600 = 19800 and moves 14:00 to 19:30.
    EXPECT_EQ(t.UtcOffsetSeconds(), c.offset_seconds);
    EXPECT_EQ(e.hour, c.hour);
    EXPECT_EQ(e.minute, c.minute);
    EXPECT_EQ(e.millisecond, 123);
    Time back;
    ASSERT_TRUE(Time::FromLocalExploded(e, &back));
    EXPECT_EQ(back, t);
  }
}

TEST(TimeTest, FromExplodedRejectsDaysThatDoNotExist) {
  Time t;
  EXPECT_FALSE(Time::FromUTCExploded({2023, 2, 0, 31, 0, 0, 0, 0}, &t));
  // A refused day leaves the output null.
  EXPECT_TRUE(t.is_null());
  EXPECT_FALSE(Time::FromUTCExploded({2023, 13, 0, 1, 0, 0, 0, 0}, &t));
  EXPECT_TRUE(Time::FromUTCExploded({2024, 2, 0, 29, 12, 30, 15, 250}, &t));
  EXPECT_EQ((t - Time::UnixEpoch()).InMilliseconds(), INT64_C(1709209815250));
}

TEST(TimeTest, VirtualClockDrivesBothClocks) {
  const Time real_before = Time::Now();
  {
    // While the virtual clock is in scope, Time::Now and TimeTicks::Now move only through Advance,
    // so a 30 s step shows up exactly in each.
    test::ScopedVirtualClock clock;
    const TimeTicks ticks = TimeTicks::Now();
    const Time wall = Time::Now();
    clock.Advance(TimeDelta::FromSeconds(30));
    EXPECT_EQ(TimeTicks::Now() - ticks, TimeDelta::FromSeconds(30));
    EXPECT_EQ(Time::Now() - wall, TimeDelta::FromSeconds(30));
    // TimeTicks' internal value is in microseconds, so dividing by 1000 gives the millisecond
    // reading.
    EXPECT_EQ(TimeTicks::NowInMilliseconds(), TimeTicks::Now().ToInternalValue() / 1000);
    EXPECT_EQ(TimeTicks::NowIncludingSuspend(), TimeTicks::Now());
  }
  // Ten seconds is well below the 30 s advance, so this shows the real clock came back once the
  // block ended.
  EXPECT_LT(Time::Now() - real_before, TimeDelta::FromSeconds(10));
}

TEST(TimeTest, SuspendCountingClockRunsWithBootTime) {
  timespec boot;
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const TimeTicks first = TimeTicks::NowIncludingSuspend();
  // Never behind the monotonic clock, which stops during suspend.
  EXPECT_GE(first, TimeTicks::Now() - TimeDelta::FromSeconds(1));
  // The tolerance is 2e6 µs, two seconds, against CLOCK_BOOTTIME converted to microseconds.
  EXPECT_NEAR(static_cast<double>(first.ToInternalValue()),
              static_cast<double>(int64_t{boot.tv_sec} * 1000000 + boot.tv_nsec / 1000), 2e6);
  EXPECT_GE(TimeTicks::NowIncludingSuspend(), first);
}

TEST(TimeTest, DeltaConversionsTruncateTowardZero) {
  // Truncation toward zero: -1999 µs gives -1 ms, not the -2 that flooring would give.
  EXPECT_EQ(TimeDelta::FromMicroseconds(1999).InMilliseconds(), 1);
  EXPECT_EQ(TimeDelta::FromMicroseconds(-1999).InMilliseconds(), -1);
  EXPECT_EQ(TimeDelta::FromSecondsD(1.5).InMilliseconds(), 1500);
  EXPECT_DOUBLE_EQ(TimeDelta::FromMilliseconds(250).InSecondsF(), 0.25);
}

}  // namespace
}  // namespace base
