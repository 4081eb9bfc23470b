// An event threads can wait on. Manual-reset events stay signaled until Reset;
// automatic ones wake one waiter and reset themselves.
// Timed waits use the real monotonic clock, unless wait overrides are
// installed (platform/base/time/time_override.h): then the timeout is
// measured on the overridden TimeTicks::Now.
#ifndef PLATFORM_BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
#define PLATFORM_BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "platform/base/time/time.h"

namespace base {

class WaitableEvent {
 public:
  enum class ResetPolicy { MANUAL, AUTOMATIC };
  enum class InitialState { SIGNALED, NOT_SIGNALED };

  explicit WaitableEvent(ResetPolicy reset_policy = ResetPolicy::MANUAL,
                         InitialState initial_state = InitialState::NOT_SIGNALED);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();
  bool IsSignaled();
  void Wait();
  // True when signaled before `timeout` passed.
  bool TimedWait(TimeDelta timeout);

 private:
  bool TimedWaitOnOverriddenClock(TimeDelta timeout);
  bool ConsumeSignalLocked();

  const bool manual_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_;
};

}  // namespace base

#endif  // PLATFORM_BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
