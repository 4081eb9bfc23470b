/*
 * Runs one named thread on its own sequence manager with a single task queue, offers it as a
 * DefaultDispatchQueue, and feeds per-task timings to a ThreadWatchdog. Start builds the queue, a
 * Runner wrapper kept in a TaskRunnerHolder, and a Delegate that binds the manager on the new
 * thread. Posting threads bump pending_tasks_, and the worker thread resets it after each task.
 * Recycling checks compare outside references to the queue and the runner with the worker's own.
 */
#include "tamrel_base/worker_thread.h"

#include "platform/base/bind.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/default_dispatch_queue.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// Compared with the truncated millisecond count, so a stop lasting 100.999 ms counts as 100 and is
// not logged, while one of 101.000 ms is.
constexpr int64_t kSlowStopMs = 101;

}  // namespace

// Forwards to the task queue's runner; its reference count tells whether
// anybody besides the worker still holds the worker's runner.
class WorkerThread::Runner final : public base::SingleThreadTaskRunner {
 public:
  explicit Runner(base::scoped_refptr<base::SingleThreadTaskRunner> target)
      : target_(std::move(target)) {}

  bool PostDelayedTask(const base::Location& from_here, base::OnceClosure task,
                       base::TimeDelta delay) override {
    return target_->PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostNonNestableDelayedTask(const base::Location& from_here, base::OnceClosure task,
                                  base::TimeDelta delay) override {
    return target_->PostNonNestableDelayedTask(from_here, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override {
    return target_->RunsTasksInCurrentSequence();
  }

 private:
  const base::scoped_refptr<base::SingleThreadTaskRunner> target_;
};

// The worker's loop: its own sequence manager with the "default_tq" queue,
// and the worker's runner as the thread's current runner.
class WorkerThread::Delegate final : public base::Thread::Delegate {
 public:
  Delegate(std::unique_ptr<base::sequence_manager::SequenceManager> manager,
           base::scoped_refptr<base::sequence_manager::TaskQueue> task_queue,
           std::shared_ptr<TaskRunnerHolder> holder)
      : manager_(std::move(manager)),
        task_queue_(std::move(task_queue)),
        holder_(std::move(holder)) {}
  // Clears the thread's current holder only when BindToCurrentThread ran, then drops the task
  // queue while the manager is still alive.
  ~Delegate() override {
    if (bound_)
      ClearCurrentTaskRunnerHolder();
    task_queue_.reset();
  }

  // base::Thread receives the queue's own runner, not the Runner wrapper, so references it keeps
  // never show in GetTaskRunnerRefCount.
  base::scoped_refptr<base::SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    return task_queue_->task_runner();
  }
  void BindToCurrentThread(base::TimerSlack) override {
    manager_->BindToCurrentThread();
    SetCurrentTaskRunnerHolder(holder_);
    bound_ = true;
  }

 private:
  std::unique_ptr<base::sequence_manager::SequenceManager> manager_;
  base::scoped_refptr<base::sequence_manager::TaskQueue> task_queue_;
  std::shared_ptr<TaskRunnerHolder> holder_;
  bool bound_ = false;
};

WorkerThread::WorkerThread(std::string name, std::shared_ptr<DispatchQueue> watchdog_queue,
                           base::Thread::Options options, ThreadExceptionListener* listener,
                           uint32_t bizid, const WatchdogThresholds& thresholds)
    : name_(std::move(name)),
      watchdog_queue_(std::move(watchdog_queue)),
      options_(std::move(options)),
      bizid_(bizid),
      statistics_(std::make_shared<ThreadStatistics>()),
      watchdog_(std::make_shared<ThreadWatchdog>(listener, watchdog_queue_, statistics_,
                                                 thresholds)) {}

WorkerThread::~WorkerThread() = default;

void WorkerThread::Start() {
  if (queue_)
    return;
  auto manager = base::sequence_manager::SequenceManager::CreateUnbound(options_.message_pump_type);
  task_queue_ = manager->CreateTaskQueue("default_tq");
  holder_ = std::make_shared<TaskRunnerHolder>(
      base::MakeRefCounted<Runner>(task_queue_->task_runner()));
  options_.delegate = std::make_unique<Delegate>(std::move(manager), task_queue_, holder_);

  // The thread is stopped on the watchdog thread once the queue is released.
  std::shared_ptr<DispatchQueue> watchdog_queue = watchdog_queue_;
  // Binds its own copy of the watchdog queue rather than the worker, so the thread can still be
  // stopped after the worker is gone.
  auto stop_on_watchdog = base::BindOnce(
      [](std::shared_ptr<DispatchQueue> watchdog_queue, std::unique_ptr<base::Thread> thread) {
        watchdog_queue->PostTask(FROM_HERE,
                                 base::BindOnce(&WorkerThread::StopAndDeleteThread, std::move(thread)));
      },
      watchdog_queue);
  queue_ = std::make_shared<DefaultDispatchQueue>(name_.c_str(), std::move(stop_on_watchdog),
                                                  std::move(options_), holder_);

  // Counted by hand because the observers are attached only by InitOnThread itself, so OnPostTask
  // does not see this post; DidProcessTask later overwrites the count with the queue's own.
  ++pending_tasks_;
  queue_->GetTaskRunner()->PostTask(
      FROM_HERE, base::BindOnce(&WorkerThread::InitOnThread, shared_from_this()));

  watchdog_->SetQueue(queue_.get());
  watchdog_->Start();
}

void WorkerThread::InitOnThread() {
  base::MessageLoopCurrent::Get().SetAddQueueTimeToTasks(true);
  task_queue_->AddTaskObserver(this);
  task_queue_->SetObserver(this);
  base::SetCurrentThreadBizId(static_cast<int32_t>(bizid_));
}

void WorkerThread::UninitOnThread() {
  task_queue_->RemoveTaskObserver(this);
  task_queue_->SetObserver(nullptr);
}

// UninitOnThread is posted before the queue is released, so it runs on the worker after the tasks
// already queued. After this, IsRecyclable is true and GetTaskRunnerRefCount is 0.
void WorkerThread::Stop() {
  if (queue_) {
    queue_->GetTaskRunner()->PostTask(
        FROM_HERE, base::BindOnce(&WorkerThread::UninitOnThread, shared_from_this()));
    queue_.reset();
    holder_.reset();
  }
  watchdog_->Stop();
}

void WorkerThread::StopAndDeleteThread(std::unique_ptr<base::Thread> thread) {
  const base::TimeTicks start = base::TimeTicks::Now();
  thread->Stop();
  const int64_t cost_ms = (base::TimeTicks::Now() - start).InMilliseconds();
  if (cost_ms >= kSlowStopMs)
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "Thread stop cost %lld ms",
                     static_cast<long long>(cost_ms));
}

// Returns the cached count at once and, if it is non-zero, also posts a task that stores the
// queue's exact count for a later call. A cached zero posts nothing and stays until the next post;
// a negative value reads as 0.
uint32_t WorkerThread::GetPendingTaskCount() {
  const int32_t count = pending_tasks_.load();
  if (count != 0 && queue_) {
    queue_->GetTaskRunner()->PostTask(
        FROM_HERE, base::BindOnce(
                       [](std::shared_ptr<WorkerThread> self) {
                         self->pending_tasks_.store(
                             static_cast<int32_t>(self->task_queue_->GetNumberOfPendingTasks()));
                       },
                       shared_from_this()));
  }
  return static_cast<uint32_t>(count < 0 ? 0 : count);
}

// For example, a caller holding one copy of the runner makes its count 2, so this returns 1;
// without holder_ (before Start or after Stop) it returns 0.
uint32_t WorkerThread::GetTaskRunnerRefCount() {
  // Less the holder's own reference.
  return holder_ ? static_cast<uint32_t>(holder_->task_runner()->ref_count() - 1) : 0;
}

// The pending check runs first and may post a refresh. A queue use count above 1 means someone
// besides the worker holds the queue, and a runner count of 1 means only the holder does.
bool WorkerThread::IsRecyclable() {
  if (!queue_)
    return true;
  if (GetPendingTaskCount() != 0)
    return false;
  if (queue_.use_count() > 1)
    return false;
  if (!holder_)
    return true;
  return holder_->task_runner()->ref_count() == 1;
}

// Internal TimeTicks values are microseconds, so a queue time of 5,000,250 becomes 5000 ms.
// Delayed tasks are dated by when they were due, others by when they were queued, and by now if
// neither is set.
void WorkerThread::WillProcessTask(const base::PendingTask& task, bool) {
  int64_t due_ms;
  if (!task.delayed_run_time.is_null())
    due_ms = task.delayed_run_time.ToInternalValue() / 1000;
  else if (!task.queue_time.is_null())
    due_ms = task.queue_time.ToInternalValue() / 1000;
  else
    due_ms = base::TimeTicks::NowInMilliseconds();
  statistics_->RecordTaskStart(task.posted_from, due_ms);
}

// Resets the counter to the queue's real count, which absorbs the increments of tasks that have
// since run.
void WorkerThread::DidProcessTask(const base::PendingTask&) {
  pending_tasks_.store(static_cast<int32_t>(task_queue_->GetNumberOfPendingTasks()));
  statistics_->RecordTaskEnd();
}

// Called on posting threads, so it is only an atomic increment; a task that runs never decrements
// it.
void WorkerThread::OnPostTask(base::Location, base::TimeDelta) {
  ++pending_tasks_;
}

}  // namespace tamrel
