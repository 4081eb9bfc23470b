// OneShotTimer and RepeatingTimer, bound to one sequence: start, stop, destroy
// and run all happen on the runner they post to (by default the starting
// thread's). A timer may be stopped or destroyed from inside its own task.
#ifndef PLATFORM_BASE_TIMER_TIMER_H_
#define PLATFORM_BASE_TIMER_TIMER_H_

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/memory/weak_ptr.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"

namespace base {

class TimerBase {
 public:
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;

  // Posts to `task_runner` instead of the current thread's runner; call before
  // starting.
  void SetTaskRunner(scoped_refptr<SingleThreadTaskRunner> task_runner);
  bool IsRunning() const { return is_running_; }
  TimeDelta GetCurrentDelay() const { return delay_; }
  const Location& posted_from() const { return posted_from_; }
  // The pending run, if any, does nothing.
  void Stop();

 protected:
  TimerBase() = default;
  virtual ~TimerBase() = default;

  // Starts or restarts; the first run comes `delay` from now.
  void StartInternal(const Location& posted_from, TimeDelta delay);
  void ScheduleTask();
  virtual void OnStop() = 0;
  // May destroy the timer.
  virtual void RunUserTask() = 0;

 private:
  void OnScheduledTaskInvoked();

  Location posted_from_;
  TimeDelta delay_;
  bool is_running_ = false;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  WeakPtrFactory<TimerBase> weak_factory_{this};
};

class OneShotTimer final : public TimerBase {
 public:
  OneShotTimer() = default;
  ~OneShotTimer() override { Stop(); }

  // Restarts a running timer with the new delay and task.
  void Start(const Location& posted_from, TimeDelta delay, OnceClosure user_task);
  // Runs the pending task now (and stops the timer).
  void FireNow();

 private:
  void OnStop() override { user_task_.Reset(); }
  void RunUserTask() override;

  OnceClosure user_task_;
};

class RepeatingTimer final : public TimerBase {
 public:
  RepeatingTimer() = default;
  ~RepeatingTimer() override { Stop(); }

  // Runs `user_task` every `delay`, first after one delay; restarts a running
  // timer.
  void Start(const Location& posted_from, TimeDelta delay, RepeatingClosure user_task);
  // Starts over with the last delay and task.
  void Reset();

 private:
  void OnStop() override {}
  void RunUserTask() override;

  RepeatingClosure user_task_;
};

}  // namespace base

#endif  // PLATFORM_BASE_TIMER_TIMER_H_
