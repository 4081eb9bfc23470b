/*
 * Wraps one owned base::Thread. The constructor starts the thread and caches its task runner, and
 * the posting methods forward to that runner. GetTaskRunner prefers a shared holder's runner when
 * one is given. The destructor never joins on the calling thread: it hands the thread to the given
 * deleter, or to a detached stopper thread that stops and deletes it.
 */
#include "tamrel_base/default_dispatch_queue.h"

#include "platform/base/bind.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel {

DefaultDispatchQueue::DefaultDispatchQueue(const char* name, ThreadDeleter deleter,
                                           base::Thread::Options options,
                                           std::shared_ptr<TaskRunnerHolder> holder)
    : thread_(std::make_unique<base::Thread>(name ? name : "")),
      holder_(std::move(holder)),
      deleter_(std::move(deleter)) {
  // On failure the log records the app's thread count and memory figures, and construction still
  // completes.
  if (!thread_->StartWithOptions(std::move(options))) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "Create thread failed. app total thread size:%d, sys total memory:%dMB, sys "
                     "memory usage:%dMB, app memory usage:%dMB",
                     static_cast<int>(SystemInfo::GetThreadCount()),
                     static_cast<int>(SystemInfo::GetSystemMemoryTotalMb()),
                     static_cast<int>(SystemInfo::GetSystemMemoryUsedMb()),
                     static_cast<int>(SystemInfo::GetAppMemoryUsageMb()));
  }
  // Exists even after a failed start; what it is given then never runs.
  task_runner_ = thread_->task_runner();
}

DefaultDispatchQueue::DefaultDispatchQueue(const char* name, base::Thread::Options options,
                                           std::shared_ptr<TaskRunnerHolder> holder)
    : DefaultDispatchQueue(name, ThreadDeleter(), std::move(options), std::move(holder)) {}

DefaultDispatchQueue::~DefaultDispatchQueue() {
  if (!deleter_.is_null()) {
    // The deleter takes ownership and decides where and when the thread stops; the destructor does
    // not wait for it.
    std::move(deleter_).Run(std::move(thread_));
  } else {
    // Quit and join elsewhere, so that a queue released on its own thread
    // (or on any thread that must not wait) returns at once.
    base::Thread* thread = thread_.release();
    const bool stopper_started = base::PlatformThread::CreateNonJoinable(
        0, base::BindOnce(
               [](base::Thread* thread) {
                 base::SetCurrentThreadBizId(static_cast<int32_t>(base::kSdkThreadNoBizId));
                 thread->Stop();
                 delete thread;
               },
               thread));
    // Without a stopper thread, joining from the queue's own thread would wait on itself. So there
    // the thread is only asked to quit and the object is left allocated; from any other thread it
    // is deleted here.
    if (!stopper_started) {
      if (thread->task_runner() && thread->task_runner()->RunsTasksInCurrentSequence())
        thread->StopSoon();  // can't join itself: the thread object is left behind
      else
        delete thread;
    }
  }
}

void DefaultDispatchQueue::RunOrPostTask(const base::Location& from_here, base::OnceClosure task) {
  // Runs inline only on the queue's own thread. From any other thread the task is posted, and the
  // caller may return before it runs.
  if (task_runner_ && task_runner_->RunsTasksInCurrentSequence()) {
    std::move(task).Run();
    return;
  }
  PostTask(from_here, std::move(task));
}

void DefaultDispatchQueue::PostTask(const base::Location& from_here, base::OnceClosure task) {
  task_runner_->PostTask(from_here, std::move(task));
}

void DefaultDispatchQueue::PostDelayedTask(const base::Location& from_here,
                                           base::OnceClosure task, base::TimeDelta delay) {
  task_runner_->PostDelayedTask(from_here, std::move(task), delay);
}

bool DefaultDispatchQueue::RunsTasksInCurrentSequence() {
  return task_runner_->RunsTasksInCurrentSequence();
}

base::scoped_refptr<base::SingleThreadTaskRunner> DefaultDispatchQueue::GetTaskRunner() {
  // Only this method consults the holder. PostTask, PostDelayedTask and RunsTasksInCurrentSequence
  // always use the runner of the queue's own thread.
  return holder_ ? holder_->task_runner() : task_runner_;
}

}  // namespace tamrel
