// The task runner that tasks of an SDK worker thread see as their thread's
// current runner, and the thread-local slot that holds it.
#ifndef TAMREL_BASE_TASK_RUNNER_HOLDER_H_
#define TAMREL_BASE_TASK_RUNNER_HOLDER_H_

#include <memory>

#include "platform/base/task/single_thread_task_runner.h"

namespace tamrel {

class TaskRunnerHolder {
 public:
  explicit TaskRunnerHolder(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner)
      : task_runner_(std::move(task_runner)) {}
  virtual ~TaskRunnerHolder() = default;

  const base::scoped_refptr<base::SingleThreadTaskRunner>& task_runner() const {
    return task_runner_;
  }

 private:
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
};

// The calling thread's holder; a worker thread sets it when it binds its loop.
void SetCurrentTaskRunnerHolder(std::shared_ptr<TaskRunnerHolder> holder);
void ClearCurrentTaskRunnerHolder();

// The runner to post a reply back to the calling thread: the holder's runner
// when the thread has one, else the thread's default runner. Requires
// HasCurrentThreadTaskRunner().
const base::scoped_refptr<base::SingleThreadTaskRunner>& CurrentThreadTaskRunner();
bool HasCurrentThreadTaskRunner();

}  // namespace tamrel

#endif  // TAMREL_BASE_TASK_RUNNER_HOLDER_H_
