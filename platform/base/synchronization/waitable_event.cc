#include "platform/base/synchronization/waitable_event.h"

#include <algorithm>
#include <chrono>

#include "platform/base/time/time_override.h"

namespace base {

WaitableEvent::WaitableEvent(ResetPolicy reset_policy, InitialState initial_state)
    : manual_(reset_policy == ResetPolicy::MANUAL),
      signaled_(initial_state == InitialState::SIGNALED) {}

void WaitableEvent::Signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ConsumeSignalLocked();
}

void WaitableEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signaled_; });
  ConsumeSignalLocked();
}

bool WaitableEvent::TimedWait(TimeDelta timeout) {
  if (subtle::WaitsFollowOverriddenClock())
    return TimedWaitOnOverriddenClock(timeout);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto real_timeout = std::chrono::microseconds(
      timeout.is_negative() ? 0 : timeout.InMicroseconds());
  if (!cv_.wait_for(lock, real_timeout, [this] { return signaled_; }))
    return false;
  return ConsumeSignalLocked();
}

bool WaitableEvent::TimedWaitOnOverriddenClock(TimeDelta timeout) {
  // The deadline is read before this wait counts as a clock waiter: a clock
  // moved by someone who waited for that count must bring the deadline
  // nearer, not push it back.
  const TimeTicks deadline = TimeTicks::Now() + std::max(timeout, TimeDelta());
  subtle::ScopedClockWaiter waiter(mutex_, cv_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!signaled_) {
    const TimeTicks now = TimeTicks::Now();
    if (now >= deadline)
      return false;
    if (subtle::WaitsFollowOverriddenClock()) {
      cv_.wait(lock);
    } else {
      // The override went away while waiting: the rest is real time.
      cv_.wait_for(lock, std::chrono::microseconds((deadline - now).InMicroseconds()));
      if (!signaled_)
        return false;
    }
  }
  return ConsumeSignalLocked();
}

bool WaitableEvent::ConsumeSignalLocked() {
  const bool was_signaled = signaled_;
  if (!manual_)
    signaled_ = false;
  return was_signaled;
}

}  // namespace base
