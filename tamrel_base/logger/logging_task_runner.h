// Where the logging thread publishes its task runner, so that log lines made
// on other threads are evaluated and written there. Null until logging starts.
#ifndef TAMREL_BASE_LOGGER_LOGGING_TASK_RUNNER_H_
#define TAMREL_BASE_LOGGER_LOGGING_TASK_RUNNER_H_

#include "platform/base/task/single_thread_task_runner.h"

namespace tamrel {

// Any thread.
base::scoped_refptr<base::SingleThreadTaskRunner> GetLoggingTaskRunner();
void SetLoggingTaskRunner(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner);

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOGGING_TASK_RUNNER_H_
