// Runs a task's closure and reports it when it ran too long.
#ifndef PLATFORM_BASE_TASK_TASK_ANNOTATOR_H_
#define PLATFORM_BASE_TASK_TASK_ANNOTATOR_H_

#include "platform/base/task/pending_task.h"

namespace base {

// A task that runs this long or longer is reported as a warning.
inline constexpr TimeDelta kSlowTaskThreshold = TimeDelta::FromMicroseconds(1000001);

class TaskAnnotator {
 public:
  // Consumes the closure of `pending_task`, timing it with TimeTicks::Now.
  static void RunTask(PendingTask& pending_task);
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_TASK_ANNOTATOR_H_
