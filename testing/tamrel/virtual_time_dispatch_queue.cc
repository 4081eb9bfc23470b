/*
 * Adapts a virtual-time task runner to the DispatchQueue interface. Every method forwards to the
 * single-thread task runner captured at construction, and only RunOrPostTask adds logic of its
 * own, choosing between running at once and posting.
 */
#include "testing/tamrel/virtual_time_dispatch_queue.h"

#include <utility>

namespace tamrel::test {

VirtualTimeDispatchQueue::VirtualTimeDispatchQueue(const base::test::VirtualTimeTaskRunner& runner)
    : task_runner_(runner.task_runner()) {}

void VirtualTimeDispatchQueue::RunOrPostTask(const base::Location& from_here,
                                             base::OnceClosure task) {
  // On the runner's own thread the closure runs before this call returns; posting instead would
  // leave it waiting until the test next pumps the runner.
  if (task_runner_->RunsTasksInCurrentSequence()) {
    std::move(task).Run();
    return;
  }
  task_runner_->PostTask(from_here, std::move(task));
}

void VirtualTimeDispatchQueue::PostTask(const base::Location& from_here, base::OnceClosure task) {
  task_runner_->PostTask(from_here, std::move(task));
}

void VirtualTimeDispatchQueue::PostDelayedTask(const base::Location& from_here,
                                               base::OnceClosure task, base::TimeDelta delay) {
  task_runner_->PostDelayedTask(from_here, std::move(task), delay);
}

bool VirtualTimeDispatchQueue::RunsTasksInCurrentSequence() {
  return task_runner_->RunsTasksInCurrentSequence();
}

base::scoped_refptr<base::SingleThreadTaskRunner> VirtualTimeDispatchQueue::GetTaskRunner() {
  return task_runner_;
}

}  // namespace tamrel::test
