// Runs a task's closure and reports it when it ran too long.
#ifndef PLATFORM_BASE_TASK_TASK_ANNOTATOR_H_
#define PLATFORM_BASE_TASK_TASK_ANNOTATOR_H_

#include "platform/base/task/pending_task.h"

namespace base {

// A task that runs this long or longer is reported as a warning.
inline constexpr TimeDelta kSlowTaskThreshold = TimeDelta::FromMicroseconds(1000001);

class TaskAnnotator {
 public:
  // Consumes the closure of `pending_task`, started at `start` (the loop's
  // latest TimeTicks::Now), and returns the time it finished: the loop's next
  // reading of the clock, so that a busy loop reads it once per task.
  static TimeTicks RunTask(PendingTask& pending_task, TimeTicks start);
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_TASK_ANNOTATOR_H_
