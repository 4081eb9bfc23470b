/*
 * Checks how waits follow a virtual clock. A sleep moves the clock and returns at once, and a
 * timed wait ends once the clock passes its deadline or as soon as the event is signaled. Without
 * a virtual clock, sleeps and timed waits take real time, and a wait consumes an automatic event's
 * signal.
 */
#include "platform/base/synchronization/waitable_event.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/base/threading/platform_thread.h"
#include "platform/base/time/time_override.h"
#include "testing/base/virtual_clock.h"

namespace base {
namespace {

constexpr TimeDelta kWaitLimit = TimeDelta::FromSeconds(10);

// Elapsed time is read with TimeTicksNowIgnoringOverride, so moves of the virtual clock do not
// count.
TimeDelta RealElapsedSince(TimeTicks real_start) {
  return subtle::TimeTicksNowIgnoringOverride() - real_start;
}

TEST(WaitableEventTest, SleepMovesAVirtualClockAndReturnsAtOnce) {
  test::ScopedVirtualClock clock;
  const TimeTicks start = clock.NowTicks();
  const TimeTicks real_start = subtle::TimeTicksNowIgnoringOverride();
  PlatformThread::Sleep(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(TimeDelta::FromMilliseconds(100), clock.NowTicks() - start);
  EXPECT_LT(RealElapsedSince(real_start), TimeDelta::FromMilliseconds(100));
}

TEST(WaitableEventTest, TimedWaitGivesUpOnceTheVirtualClockPassesItsDeadline) {
  test::ScopedVirtualClock clock;
  const TimeTicks start = clock.NowTicks();
  WaitableEvent event;
  // Half a second at a time, each move made while the wait blocks; a wait
  // that gave up early leaves the mover without a waiter.
  std::thread mover([&] {
    // Six moves of 500 ms reach the 3 s deadline exactly. The loop stops early if no waiter
    // appears within kWaitLimit.
    for (int i = 0; i < 6 && subtle::WaitForClockWaiters(1, kWaitLimit); ++i)
      clock.Advance(TimeDelta::FromMilliseconds(500));
  });
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromSeconds(3)));
  // Exactly 3 s shows the wait neither gave up before the last move nor needed more.
  EXPECT_EQ(TimeDelta::FromSeconds(3), clock.NowTicks() - start);
  mover.join();
}

TEST(WaitableEventTest, TimedWaitOnAVirtualClockReturnsWhenSignaled) {
  test::ScopedVirtualClock clock;
  const TimeTicks start = clock.NowTicks();
  WaitableEvent event;
  std::thread signaler([&] {
    clock.WaitForTimedWaits(1);
    clock.Advance(TimeDelta::FromSeconds(1));
    event.Signal();
  });
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(3)));
  // Only one second passed, so the wait returned on the signal, not on the deadline.
  EXPECT_EQ(TimeDelta::FromSeconds(1), clock.NowTicks() - start);
  signaler.join();
}

TEST(WaitableEventTest, WithoutAVirtualClockWaitsTakeRealTime) {
  const TimeTicks real_start = subtle::TimeTicksNowIgnoringOverride();
  PlatformThread::Sleep(TimeDelta::FromMilliseconds(20));
  EXPECT_GE(RealElapsedSince(real_start), TimeDelta::FromMilliseconds(20));

  WaitableEvent event(WaitableEvent::ResetPolicy::AUTOMATIC);
  const TimeTicks wait_start = subtle::TimeTicksNowIgnoringOverride();
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(20)));
  EXPECT_GE(RealElapsedSince(wait_start), TimeDelta::FromMilliseconds(20));
  event.Signal();
  EXPECT_TRUE(event.TimedWait(kWaitLimit));
  // The successful wait above consumed the automatic signal.
  EXPECT_FALSE(event.IsSignaled());
}

}  // namespace
}  // namespace base
