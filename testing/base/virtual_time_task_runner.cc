/*
 * Runs a thread-bound task queue under a virtual clock. FastForwardBy alternates draining the
 * ready tasks with stepping the clock to the next delayed due time, then lands exactly on the
 * target.
 */
#include "testing/base/virtual_time_task_runner.h"

namespace base::test {

VirtualTimeTaskRunner::VirtualTimeTaskRunner(ScopedVirtualClock* clock)
    : owned_clock_(clock ? nullptr : std::make_unique<ScopedVirtualClock>()),
      clock_(clock ? clock : owned_clock_.get()),
      queue_(MakeRefCounted<sequence_manager::TaskQueue>("virtual_time_tq")),
      runner_(queue_->task_runner()) {
  queue_->BindToCurrentThread(nullptr);
  handle_.emplace(runner_);
}

VirtualTimeTaskRunner::~VirtualTimeTaskRunner() {
  handle_.reset();
  queue_->ShutdownAndDeleteAllTasks();
}

void VirtualTimeTaskRunner::RunUntilIdle() {
  while (queue_->RunNextTask()) {
  }
}

void VirtualTimeTaskRunner::FastForwardBy(TimeDelta delta) {
  const TimeTicks target = clock_->NowTicks() + delta;
  for (;;) {
    RunUntilIdle();
    const TimeTicks next = queue_->NextDelayedRunTime();
    if (next.is_null() || next > target)
      break;
    // Steps to the due time, never past it, so the task sees that time when the next drain runs
    // it.
    clock_->Advance(next - clock_->NowTicks());
  }
  clock_->Advance(target - clock_->NowTicks());
}

}  // namespace base::test
