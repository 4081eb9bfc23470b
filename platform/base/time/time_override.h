// Replaces the clocks behind Time::Now and TimeTicks::Now, for tests.
// One override at a time; install it before the threads that read the clocks
// start, remove it after they have stopped.
#ifndef PLATFORM_BASE_TIME_TIME_OVERRIDE_H_
#define PLATFORM_BASE_TIME_TIME_OVERRIDE_H_

#include "platform/base/time/time.h"

namespace base::subtle {

using TimeNowFunction = Time (*)();
using TimeTicksNowFunction = TimeTicks (*)();

class ScopedTimeClockOverrides {
 public:
  // A null function keeps that clock real.
  ScopedTimeClockOverrides(TimeNowFunction time_override,
                           TimeTicksNowFunction time_ticks_override);
  ~ScopedTimeClockOverrides();
  ScopedTimeClockOverrides(const ScopedTimeClockOverrides&) = delete;
  ScopedTimeClockOverrides& operator=(const ScopedTimeClockOverrides&) = delete;
};

Time TimeNowIgnoringOverride();
TimeTicks TimeTicksNowIgnoringOverride();

}  // namespace base::subtle

#endif  // PLATFORM_BASE_TIME_TIME_OVERRIDE_H_
