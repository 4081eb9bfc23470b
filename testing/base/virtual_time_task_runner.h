// Runs tasks on the test's own thread under a virtual clock: FastForwardBy(30 s)
// returns at once, having run every task due in those 30 s in due order, with
// the clock at each task's due time while it runs.
//
// It becomes the creating thread's default task runner, so timers started
// there use it. Create, use and destroy it on one thread; destroying it
// destroys the tasks not run.
#ifndef TESTING_BASE_VIRTUAL_TIME_TASK_RUNNER_H_
#define TESTING_BASE_VIRTUAL_TIME_TASK_RUNNER_H_

#include <memory>
#include <optional>

#include "platform/base/task/sequence_manager/task_queue.h"
#include "platform/base/task/thread_task_runner_handle.h"
#include "testing/base/virtual_clock.h"

namespace base::test {

class VirtualTimeTaskRunner {
 public:
  // Uses `clock` when given, else a clock of its own.
  explicit VirtualTimeTaskRunner(ScopedVirtualClock* clock = nullptr);
  ~VirtualTimeTaskRunner();
  VirtualTimeTaskRunner(const VirtualTimeTaskRunner&) = delete;
  VirtualTimeTaskRunner& operator=(const VirtualTimeTaskRunner&) = delete;

  scoped_refptr<SingleThreadTaskRunner> task_runner() const { return runner_; }
  sequence_manager::TaskQueue* queue() const { return queue_.get(); }
  ScopedVirtualClock& clock() { return *clock_; }

  // Runs every task due now, including those they post, without moving time.
  void RunUntilIdle();
  void FastForwardBy(TimeDelta delta);
  // Moves time without running anything.
  void AdvanceClock(TimeDelta delta) { clock_->Advance(delta); }
  TimeTicks NowTicks() const { return clock_->NowTicks(); }
  size_t GetPendingTaskCount() const { return queue_->GetNumberOfPendingTasks(); }

 private:
  std::unique_ptr<ScopedVirtualClock> owned_clock_;
  ScopedVirtualClock* clock_;
  scoped_refptr<sequence_manager::TaskQueue> queue_;
  scoped_refptr<SingleThreadTaskRunner> runner_;
  std::optional<ThreadTaskRunnerHandle> handle_;
};

}  // namespace base::test

#endif  // TESTING_BASE_VIRTUAL_TIME_TASK_RUNNER_H_
