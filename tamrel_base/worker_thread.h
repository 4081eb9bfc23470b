// The SDK thread behind every shared dispatch queue that the thread manager
// hands out: a named thread whose loop measures each task (ThreadStatistics)
// and whose ThreadWatchdog judges those measurements every 2 s.
//
// Owned by std::shared_ptr; closures it posts hold it strongly. Start and
// Stop belong to the thread manager. The thread itself ends once every holder
// of its dispatch queue has let go; it is then stopped and joined on the
// watchdog thread, never on itself.
#ifndef TAMREL_BASE_WORKER_THREAD_H_
#define TAMREL_BASE_WORKER_THREAD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/task/pending_task.h"
#include "platform/base/task/sequence_manager/task_queue.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/statistics/thread_statistics.h"
#include "tamrel_base/statistics/thread_watchdog.h"
#include "tamrel_base/task_runner_holder.h"

namespace tamrel {

class WorkerThread : public std::enable_shared_from_this<WorkerThread>,
                     public base::TaskObserver,
                     public base::sequence_manager::TaskQueue::Observer {
 public:
  // `listener` is not owned and must outlive the worker.
  WorkerThread(std::string name, std::shared_ptr<DispatchQueue> watchdog_queue,
               base::Thread::Options options, ThreadExceptionListener* listener, uint32_t bizid,
               const WatchdogThresholds& thresholds);
  ~WorkerThread() override;

  void Start();
  void Stop();

  // Null before Start and after Stop.
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
  const std::string& name() const { return name_; }
  uint32_t bizid() const { return bizid_; }
  uint32_t GetLoadRate() { return statistics_->GetLoadRate(); }
  ThreadTaskStats GetTaskStats() { return statistics_->GetManagerStats(); }
  // Cached; a non-zero value also asks the thread to refresh it.
  uint32_t GetPendingTaskCount();
  // References to the worker's runner held outside the worker.
  uint32_t GetTaskRunnerRefCount();
  // True when nothing is pending and nobody outside holds the queue or runner.
  bool IsRecyclable();

  // Stops `thread` and deletes it, logging a stop that took 101 ms or more.
  static void StopAndDeleteThread(std::unique_ptr<base::Thread> thread);

  // base::TaskObserver, on the worker thread.
  void WillProcessTask(const base::PendingTask& task, bool was_blocked_or_low_priority) override;
  void DidProcessTask(const base::PendingTask& task) override;
  // TaskQueue::Observer, on posting threads.
  void OnPostTask(base::Location from_here, base::TimeDelta delay) override;
  void OnQueueNextWakeUpChanged(base::TimeTicks) override {}

 private:
  class Runner;
  class Delegate;

  void InitOnThread();
  void UninitOnThread();

  const std::string name_;
  std::shared_ptr<DispatchQueue> watchdog_queue_;
  base::Thread::Options options_;
  const uint32_t bizid_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<TaskRunnerHolder> holder_;
  base::scoped_refptr<base::sequence_manager::TaskQueue> task_queue_;
  std::atomic<int32_t> pending_tasks_{0};
  std::shared_ptr<ThreadStatistics> statistics_;
  std::shared_ptr<ThreadWatchdog> watchdog_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_WORKER_THREAD_H_
