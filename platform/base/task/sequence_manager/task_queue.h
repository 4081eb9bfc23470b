// A queue of posted tasks that one thread runs: immediate tasks in posting
// order, delayed tasks once due, by due time and then posting order. A ripe
// delayed task runs before immediate tasks posted after its due time.
//
// Posting is safe from any thread. Observers, binding and running belong to
// the thread that runs the queue.
#ifndef PLATFORM_BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
#define PLATFORM_BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/pending_task.h"
#include "platform/base/task/single_thread_task_runner.h"

namespace base {
class MessagePump;
}

namespace base::sequence_manager {

class TaskQueue : public RefCountedThreadSafe<TaskQueue> {
 public:
  // Told about posts, on the posting thread, under the queue's lock: keep it
  // short and never post from it. Once SetObserver has replaced an observer,
  // no call reaches it any more.
  class Observer {
   public:
    virtual void OnPostTask(Location from_here, TimeDelta delay) = 0;
    // The earliest delayed task changed.
    virtual void OnQueueNextWakeUpChanged(TimeTicks next_wake_up) = 0;

   protected:
    virtual ~Observer() = default;
  };

  explicit TaskQueue(std::string name);

  const std::string& GetName() const { return name_; }
  // Null once the queue has shut down.
  scoped_refptr<SingleThreadTaskRunner> task_runner() const;

  // Any thread; null removes the observer.
  void SetObserver(Observer* observer);
  void AddTaskObserver(TaskObserver* observer);
  void RemoveTaskObserver(TaskObserver* observer);
  // Immediate and delayed tasks not yet run. Any thread.
  size_t GetNumberOfPendingTasks() const;
  // Whether tasks carry their posting time in PendingTask::queue_time.
  void SetAddQueueTimeToTasks(bool enable) { add_queue_time_.store(enable); }
  bool RunsTasksInCurrentSequence() const;

  // --- For the loop that runs the queue.
  bool PostTask(const Location& from_here, OnceClosure task, TimeDelta delay);
  // Makes this the queue of the calling thread; `pump` (may be null) is woken
  // when a post needs the loop.
  void BindToCurrentThread(MessagePump* pump);
  // Runs one task that is due at `*now`, the loop's latest reading of
  // TimeTicks::Now, with observers and the slow-task report; `*now` becomes
  // the time the task finished. False when no task was due.
  bool RunNextTask(TimeTicks* now);
  // The same at TimeTicks::Now.
  bool RunNextTask();
  // False when a task is due at `now`. Otherwise marks the loop asleep until
  // `*next_wake_up` (null: no delayed task).
  bool PrepareToSleep(TimeTicks now, TimeTicks* next_wake_up);
  void OnWokeUp();
  bool HasTaskDueNow() const;
  TimeTicks NextDelayedRunTime() const;
  // Refuses further posts, unbinds and destroys every queued task.
  void ShutdownAndDeleteAllTasks();

 private:
  friend class RefCountedThreadSafe<TaskQueue>;
  struct QueuedTask {
    PendingTask task;
    // Null for an immediate task posted while no delayed task waited: it runs
    // before every delayed task posted after it.
    TimeTicks posted_at;
  };
  struct LaterFirst {
    bool operator()(const QueuedTask& a, const QueuedTask& b) const;
  };
  ~TaskQueue();

  bool HasTaskDueLocked(TimeTicks now) const;
  // Loop thread.
  bool TakeDueTask(TimeTicks now, PendingTask* out);
  bool TakeDueTaskLocked(TimeTicks now, PendingTask* out);
  bool HasWork() const { return work_next_ < work_.size(); }
  void TakeWork(PendingTask* out);

  const std::string name_;
  std::atomic<bool> add_queue_time_{false};
  std::vector<TaskObserver*> task_observers_;  // loop thread only

  // Loop thread only: the immediate tasks taken from `incoming_` in one go,
  // run in order without the lock while no delayed task waits. Both vectors
  // keep their capacity, so a steady flow of tasks allocates nothing.
  std::vector<QueuedTask> work_;
  size_t work_next_ = 0;
  // Tasks of `work_` not yet run, for other threads.
  std::atomic<size_t> work_count_{0};

  // How many delayed tasks wait; read without the lock, so that an immediate
  // post reads the clock only when its posting time can matter.
  std::atomic<size_t> delayed_count_{0};

  mutable std::mutex mutex_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  std::vector<QueuedTask> incoming_;  // immediate tasks, in posting order
  std::vector<QueuedTask> delayed_;  // heap, earliest first
  uint64_t next_sequence_num_ = 0;
  MessagePump* pump_ = nullptr;
  Observer* observer_ = nullptr;
  bool asleep_ = false;
  TimeTicks sleep_deadline_;
  bool shut_down_ = false;
};

}  // namespace base::sequence_manager

#endif  // PLATFORM_BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
