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
#include <deque>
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
  // Runs one task that is due now, with observers and the slow-task report.
  bool RunNextTask();
  // False when a task is due now. Otherwise marks the loop asleep until
  // `*next_wake_up` (null: no delayed task).
  bool PrepareToSleep(TimeTicks* next_wake_up);
  void OnWokeUp();
  bool HasTaskDueNow() const;
  TimeTicks NextDelayedRunTime() const;
  // Refuses further posts, unbinds and destroys every queued task.
  void ShutdownAndDeleteAllTasks();

 private:
  friend class RefCountedThreadSafe<TaskQueue>;
  struct QueuedTask {
    PendingTask task;
    TimeTicks posted_at;
  };
  struct LaterFirst {
    bool operator()(const QueuedTask& a, const QueuedTask& b) const;
  };
  ~TaskQueue();

  bool HasTaskDueLocked(TimeTicks now) const;
  bool TakeDueTaskLocked(TimeTicks now, PendingTask* out);

  const std::string name_;
  std::atomic<bool> add_queue_time_{false};
  std::vector<TaskObserver*> task_observers_;  // loop thread only

  mutable std::mutex mutex_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  std::deque<QueuedTask> immediate_;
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
