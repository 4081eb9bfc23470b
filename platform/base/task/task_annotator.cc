/*
 * Runs a task's closure, times it from the loop's start reading to a fresh clock reading, and logs
 * a warning naming the posting location when that time reaches kSlowTaskThreshold.
 */
#include "platform/base/task/task_annotator.h"

#include "platform/base/logging.h"

namespace base {

TimeTicks TaskAnnotator::RunTask(PendingTask& pending_task, TimeTicks start) {
  std::move(pending_task.task).Run();
  const TimeTicks end = TimeTicks::Now();
  const TimeDelta took = end - start;
  // Uses >=, so exactly 1000001 µs warns and 1000000 µs does not.
  if (took >= kSlowTaskThreshold) {
    logging::Emit(logging::LOGGING_WARNING, "base/task/common/task_annotator", __LINE__,
                  "RunTask",
                  "posted_from: " + pending_task.posted_from.ToString() +
                      " RunTask took(ms): " + std::to_string(took.InMilliseconds()));
  }
  return end;
}

}  // namespace base
