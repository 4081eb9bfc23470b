// A posted closure with where it came from and when it is due.
#ifndef PLATFORM_BASE_TASK_PENDING_TASK_H_
#define PLATFORM_BASE_TASK_PENDING_TASK_H_

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"

namespace base {

struct PendingTask {
  PendingTask() = default;
  PendingTask(const Location& posted_from, OnceClosure task, TimeTicks queue_time,
              TimeTicks delayed_run_time)
      : task(std::move(task)),
        posted_from(posted_from),
        delayed_run_time(delayed_run_time),
        queue_time(queue_time) {}
  PendingTask(PendingTask&&) noexcept = default;
  PendingTask& operator=(PendingTask&&) noexcept = default;

  OnceClosure task;
  Location posted_from;
  // When a delayed task is due; null for an immediate one.
  TimeTicks delayed_run_time;
  // When the task was posted; null unless the loop records queue times.
  TimeTicks queue_time;
  // Order of posting within its queue.
  uint64_t sequence_num = 0;
};

// Sees every task a loop runs, on the loop's thread.
class TaskObserver {
 public:
  virtual void WillProcessTask(const PendingTask& pending_task,
                               bool was_blocked_or_low_priority) = 0;
  virtual void DidProcessTask(const PendingTask& pending_task) = 0;

 protected:
  virtual ~TaskObserver() = default;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_PENDING_TASK_H_
