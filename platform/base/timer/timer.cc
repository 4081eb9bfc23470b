/*
 * Runs a user task after a delay on one task runner. Start stores the task and calls
 * StartInternal, which posts OnScheduledTaskInvoked through a weak pointer. Stop and every restart
 * invalidate those pointers, so only the latest post can fire, and it reaches RunUserTask only
 * while is_running_ holds.
 */
#include "platform/base/timer/timer.h"

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/task/thread_task_runner_handle.h"

namespace base {

void TimerBase::SetTaskRunner(scoped_refptr<SingleThreadTaskRunner> task_runner) {
  CHECK(!is_running_);
  task_runner_ = std::move(task_runner);
}

void TimerBase::Stop() {
  const bool was_running = is_running_;
  is_running_ = false;
  // Dropping the weak pointers is what cancels a run already queued on the runner.
  weak_factory_.InvalidateWeakPtrs();
  if (was_running)
    OnStop();
}

void TimerBase::StartInternal(const Location& posted_from, TimeDelta delay) {
  weak_factory_.InvalidateWeakPtrs();  // a restart drops the pending run
  posted_from_ = posted_from;
  delay_ = delay;
  is_running_ = true;
  ScheduleTask();
}

void TimerBase::ScheduleTask() {
  if (!task_runner_)
    task_runner_ = ThreadTaskRunnerHandle::Get();
  task_runner_->PostDelayedTask(
      posted_from_, BindOnce(&TimerBase::OnScheduledTaskInvoked, weak_factory_.GetWeakPtr()),
      delay_);
}

void TimerBase::OnScheduledTaskInvoked() {
  if (is_running_)
    RunUserTask();
}

void OneShotTimer::Start(const Location& posted_from, TimeDelta delay, OnceClosure user_task) {
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void OneShotTimer::FireNow() {
  CHECK(IsRunning());
  RunUserTask();
}

void OneShotTimer::RunUserTask() {
  // Moved out before Stop because Stop's OnStop resets user_task_; Stop comes first so the task
  // may restart or destroy the timer.
  OnceClosure task = std::move(user_task_);
  Stop();
  std::move(task).Run();  // the timer may be gone from here on
}

void RepeatingTimer::Start(const Location& posted_from, TimeDelta delay,
                           RepeatingClosure user_task) {
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void RepeatingTimer::Reset() {
  CHECK(!user_task_.is_null());
  StartInternal(posted_from(), GetCurrentDelay());
}

void RepeatingTimer::RunUserTask() {
  // Posts the next run before the task runs, so the interval counts from this run; a Stop inside
  // the task invalidates that post.
  ScheduleTask();
  // A copy, so the task may destroy the timer while it runs.
  RepeatingClosure task = user_task_;
  task.Run();
}

}  // namespace base
