// Replaces the clocks behind Time::Now and TimeTicks::Now, for tests, and
// makes blocking waits follow the replacement.
// One override at a time; install it before the threads that read the clocks
// start, remove it after they have stopped.
#ifndef PLATFORM_BASE_TIME_TIME_OVERRIDE_H_
#define PLATFORM_BASE_TIME_TIME_OVERRIDE_H_

#include <condition_variable>
#include <mutex>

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

using SleepFunction = void (*)(TimeDelta);

// While installed, PlatformThread::Sleep calls `sleep` instead of sleeping
// (a clock that only moves when told moves itself by the duration), and
// WaitableEvent::TimedWait measures its timeout on TimeTicks::Now, waking
// whenever the overriding clock reports a move (NotifyClockMoved).
class ScopedWaitOverrides {
 public:
  explicit ScopedWaitOverrides(SleepFunction sleep);
  // Waits still blocked go back to the real clock for what remains.
  ~ScopedWaitOverrides();
  ScopedWaitOverrides(const ScopedWaitOverrides&) = delete;
  ScopedWaitOverrides& operator=(const ScopedWaitOverrides&) = delete;
};

// The installed sleep; null while waits use the real clock.
SleepFunction GetSleepOverride();
inline bool WaitsFollowOverriddenClock() {
  return GetSleepOverride() != nullptr;
}

// A wait measured on the overridden clock: registered from before it locks
// `mutex` until after it has unlocked it, so that every move of the clock
// wakes it through `cv` and it reads the clock again.
class ScopedClockWaiter {
 public:
  ScopedClockWaiter(std::mutex& mutex, std::condition_variable& cv);
  ~ScopedClockWaiter();
  ScopedClockWaiter(const ScopedClockWaiter&) = delete;
  ScopedClockWaiter& operator=(const ScopedClockWaiter&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& cv_;
};

// Called by the overriding clock after every move.
void NotifyClockMoved();
// Blocks (in real time, at most `limit`) until at least `count` waits are
// registered; false when that did not happen.
bool WaitForClockWaiters(int count, TimeDelta limit);

}  // namespace base::subtle

#endif  // PLATFORM_BASE_TIME_TIME_OVERRIDE_H_
