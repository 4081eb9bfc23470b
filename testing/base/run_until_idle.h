// Waits until the loop behind `task_runner` (a real thread) has nothing due:
// every task due now, and every task those post to it, has run.
#ifndef TESTING_BASE_RUN_UNTIL_IDLE_H_
#define TESTING_BASE_RUN_UNTIL_IDLE_H_

#include "platform/base/task/single_thread_task_runner.h"

namespace base::test {

// False when the runner refused the probe (its thread has stopped).
bool RunUntilIdle(const scoped_refptr<SingleThreadTaskRunner>& task_runner);

}  // namespace base::test

#endif  // TESTING_BASE_RUN_UNTIL_IDLE_H_
