/*
 * Keeps a per-thread chain of handles: each constructor makes itself current and remembers the
 * previous handle, and its destructor restores that one. Handles on a thread must therefore be
 * destroyed in the reverse order of their creation.
 */
#include "platform/base/task/thread_task_runner_handle.h"

#include "platform/base/check.h"

namespace base {

namespace {
thread_local ThreadTaskRunnerHandle* t_current_handle = nullptr;
}  // namespace

const scoped_refptr<SingleThreadTaskRunner>& ThreadTaskRunnerHandle::Get() {
  CHECK(t_current_handle);
  return t_current_handle->task_runner_;
}

bool ThreadTaskRunnerHandle::IsSet() {
  return t_current_handle != nullptr;
}

ThreadTaskRunnerHandle::ThreadTaskRunnerHandle(scoped_refptr<SingleThreadTaskRunner> task_runner)
    : task_runner_(std::move(task_runner)), previous_(t_current_handle) {
  t_current_handle = this;
}

ThreadTaskRunnerHandle::~ThreadTaskRunnerHandle() {
  // Enforces that reverse order; otherwise a handle that is not current would be unlinked.
  CHECK(t_current_handle == this);
  t_current_handle = previous_;
}

}  // namespace base
