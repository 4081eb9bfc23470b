#include "testing/base/virtual_clock.h"

#include "platform/base/check.h"
#include "platform/base/task/message_pump.h"

namespace base::test {

namespace {
std::atomic<ScopedVirtualClock*> g_clock{nullptr};
}  // namespace

ScopedVirtualClock::ScopedVirtualClock()
    : ticks_us_(subtle::TimeTicksNowIgnoringOverride().ToInternalValue()),
      time_us_(subtle::TimeNowIgnoringOverride().ToInternalValue()),
      overrides_((CHECK(g_clock.exchange(this) == nullptr), &NowOverride), &NowTicksOverride) {}

ScopedVirtualClock::~ScopedVirtualClock() {
  g_clock.store(nullptr);
}

void ScopedVirtualClock::Advance(TimeDelta delta) {
  if (delta.is_negative())
    return;
  ticks_us_.fetch_add(delta.InMicroseconds());
  time_us_.fetch_add(delta.InMicroseconds());
  MessagePump::WakeUpAllForTesting();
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

// A thread that read the override just before the clock went away gets the
// real time rather than a crash.
Time ScopedVirtualClock::NowOverride() {
  ScopedVirtualClock* clock = g_clock.load();
  return clock ? clock->Now() : subtle::TimeNowIgnoringOverride();
}

TimeTicks ScopedVirtualClock::NowTicksOverride() {
  ScopedVirtualClock* clock = g_clock.load();
  return clock ? clock->NowTicks() : subtle::TimeTicksNowIgnoringOverride();
}

}  // namespace base::test
