#include "testing/base/virtual_clock.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "platform/base/check.h"
#include "platform/base/task/message_pump.h"

namespace base::test {

namespace {
// Readers hold the lock while they read the clock, so the clock cannot go
// away between a reader finding it and reading it. Never destroyed: SDK
// threads may read the time while the process exits.
std::shared_mutex& g_clock_lock = *new std::shared_mutex;
ScopedVirtualClock* g_clock = nullptr;
// Where the last clock's ticks ended. Cases of a process share its queues,
// and what an earlier case's clock scheduled there (a process-wide timer's
// next tick) would fall due late, by as much as that case advanced, under a
// clock that started at the real time again.
std::atomic<int64_t> g_last_ticks_us{0};

ScopedVirtualClock* Install(ScopedVirtualClock* clock) {
  std::unique_lock lock(g_clock_lock);
  CHECK(g_clock == nullptr);
  g_clock = clock;
  return clock;
}
}  // namespace

ScopedVirtualClock::ScopedVirtualClock()
    : ticks_us_(std::max(subtle::TimeTicksNowIgnoringOverride().ToInternalValue(),
                         g_last_ticks_us.load())),
      time_us_(subtle::TimeNowIgnoringOverride().ToInternalValue()),
      overrides_((Install(this), &NowOverride), &NowTicksOverride) {}

ScopedVirtualClock::~ScopedVirtualClock() {
  std::unique_lock lock(g_clock_lock);
  g_clock = nullptr;
  g_last_ticks_us.store(ticks_us_.load());
}

void ScopedVirtualClock::Advance(TimeDelta delta) {
  if (Move(delta))
    WakeUpWaiters();
}

bool ScopedVirtualClock::Move(TimeDelta delta) {
  if (delta.is_negative())
    return false;
  ticks_us_.fetch_add(delta.InMicroseconds());
  time_us_.fetch_add(delta.InMicroseconds());
  return true;
}

void ScopedVirtualClock::WakeUpWaiters() {
  MessagePump::WakeUpAllForTesting();
  subtle::NotifyClockMoved();
}

void ScopedVirtualClock::WaitForTimedWaits(int count) {
  CHECK(subtle::WaitForClockWaiters(count, TimeDelta::FromSeconds(30)));
}

void ScopedVirtualClock::SetWallClock(Time now) {
  time_us_.store(now.ToInternalValue());
}

TimeTicks ScopedVirtualClock::NowTicks() const {
  return TimeTicks::FromInternalValue(ticks_us_.load());
}

Time ScopedVirtualClock::Now() const {
  return Time::FromInternalValue(time_us_.load());
}

// A thread that took the override just before the clock went away gets the
// real time.
Time ScopedVirtualClock::NowOverride() {
  std::shared_lock lock(g_clock_lock);
  return g_clock ? g_clock->Now() : subtle::TimeNowIgnoringOverride();
}

TimeTicks ScopedVirtualClock::NowTicksOverride() {
  std::shared_lock lock(g_clock_lock);
  return g_clock ? g_clock->NowTicks() : subtle::TimeTicksNowIgnoringOverride();
}

// The waiters are woken outside the lock: a loop reads the clock under its
// own lock, which a wake-up takes.
void ScopedVirtualClock::SleepOverride(TimeDelta duration) {
  {
    std::shared_lock lock(g_clock_lock);
    if (!g_clock || !g_clock->Move(duration))
      return;
  }
  WakeUpWaiters();
}

}  // namespace base::test
