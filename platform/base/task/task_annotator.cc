#include "platform/base/task/task_annotator.h"

#include "platform/base/logging.h"

namespace base {

void TaskAnnotator::RunTask(PendingTask& pending_task) {
  const TimeTicks start = TimeTicks::Now();
  std::move(pending_task.task).Run();
  const TimeDelta took = TimeTicks::Now() - start;
  if (took >= kSlowTaskThreshold) {
    logging::Emit(logging::LOGGING_WARNING, "base/task/common/task_annotator", __LINE__,
                  "RunTask",
                  "posted_from: " + pending_task.posted_from.ToString() +
                      " RunTask took(ms): " + std::to_string(took.InMilliseconds()));
  }
}

}  // namespace base
