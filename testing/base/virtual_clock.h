// Replaces Time::Now and TimeTicks::Now with a clock that only moves when the
// test says so. Loops of real threads are woken on every advance, so their
// delayed tasks fall due at once. Blocking waits follow it too: a
// PlatformThread::Sleep moves it by its duration and returns at once, and a
// WaitableEvent::TimedWait gives up once the clock has passed its deadline.
// One virtual clock at a time.
#ifndef TESTING_BASE_VIRTUAL_CLOCK_H_
#define TESTING_BASE_VIRTUAL_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform/base/time/time.h"
#include "platform/base/time/time_override.h"

namespace base::test {

class ScopedVirtualClock {
 public:
  // Starts at the real current times; the monotonic clock never before
  // where the last virtual clock of the process left it, so that it does not
  // go back from one case to the next.
  ScopedVirtualClock();
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

  // Any thread. Moves both clocks forward by `delta` (not below zero).
  void Advance(TimeDelta delta);
  // Moves the wall clock alone, as when the user changes the date.
  void SetWallClock(Time now);
  TimeTicks NowTicks() const;
  Time Now() const;

  // Blocks, in real time, until `count` threads are in timed waits on this
  // clock, so that a move made next reaches them.
  void WaitForTimedWaits(int count);

 private:
  static Time NowOverride();
  static TimeTicks NowTicksOverride();
  static void SleepOverride(TimeDelta duration);
  static void WakeUpWaiters();
  // Moves both clocks; false for a negative delta.
  bool Move(TimeDelta delta);

  std::atomic<int64_t> ticks_us_;
  std::atomic<int64_t> time_us_;
  subtle::ScopedTimeClockOverrides overrides_;
  subtle::ScopedWaitOverrides wait_overrides_{&SleepOverride};
};

}  // namespace base::test

#endif  // TESTING_BASE_VIRTUAL_CLOCK_H_
