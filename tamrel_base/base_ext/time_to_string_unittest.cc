/*
 * Checks TimeToString by formatting fixed UTC instants under several POSIX zones, with each case
 * installing its own zone through a scoped object.
 */
#include "tamrel_base/base_ext/time_to_string.h"

#include <gtest/gtest.h>

#include "testing/base/scoped_time_zone.h"

namespace base {
namespace {

Time FromUtc(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const Time::Exploded exploded = {year, month, 0, day, hour, minute, second, millisecond};
  Time time;
  EXPECT_TRUE(Time::FromUTCExploded(exploded, &time));
  return time;
}

TEST(TimeToStringTest, WritesLocalFieldsWithTheUtcSuffix) {
  struct Case {
    const char* zone;
    Time time;
    const char* text;
  };
  // The EST+5 case crosses back into a leap day: 03:04 UTC on 1 March 2024 is 22:04 on 29
  // February. The last case is 1.5 ms before the epoch and prints .998, because milliseconds round
  // toward the earlier instant.
  const Case kCases[] = {
      // POSIX zone strings need no time zone database; "CST-8" is UTC+8.
      {"CST-8", FromUtc(2026, 12, 12, 8, 0, 0, 250), "2026-12-12 16:00:00.250 UTC"},
      {"UTC0", FromUtc(2026, 12, 12, 8, 0, 0, 250), "2026-12-12 08:00:00.250 UTC"},
      {"EST+5", FromUtc(2024, 3, 1, 3, 4, 5, 7), "2024-02-29 22:04:05.007 UTC"},
      {"UTC0", FromUtc(999, 1, 2, 3, 4, 5, 6), "0999-01-02 03:04:05.006 UTC"},
      {"UTC0", Time::UnixEpoch() - TimeDelta::FromMilliseconds(1), "1969-12-31 23:59:59.999 UTC"},
      {"UTC0", Time::UnixEpoch() - TimeDelta::FromMicroseconds(1500),
       "1969-12-31 23:59:59.998 UTC"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The zone is set before formatting because TimeToString reads the process's zone.
    test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(TimeToString(c.time), c.text);
  }
}

}  // namespace
}  // namespace base
