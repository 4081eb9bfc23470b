// The current thread's default task runner. Set by the loop a thread runs
// (base::Thread, the virtual-time test runner) for as long as it runs.
#ifndef PLATFORM_BASE_TASK_THREAD_TASK_RUNNER_HANDLE_H_
#define PLATFORM_BASE_TASK_THREAD_TASK_RUNNER_HANDLE_H_

#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/single_thread_task_runner.h"

namespace base {

class ThreadTaskRunnerHandle {
 public:
  // Ends the process when the thread has no runner; test IsSet first.
  static const scoped_refptr<SingleThreadTaskRunner>& Get();
  static bool IsSet();

  // Makes `task_runner` current for this thread until destroyed.
  explicit ThreadTaskRunnerHandle(scoped_refptr<SingleThreadTaskRunner> task_runner);
  ~ThreadTaskRunnerHandle();
  ThreadTaskRunnerHandle(const ThreadTaskRunnerHandle&) = delete;
  ThreadTaskRunnerHandle& operator=(const ThreadTaskRunnerHandle&) = delete;

 private:
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  ThreadTaskRunnerHandle* previous_;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_THREAD_TASK_RUNNER_HANDLE_H_
