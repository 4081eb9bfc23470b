#include "platform/base/task/sequence_manager/task_queue.h"

#include <algorithm>

#include "platform/base/task/message_pump.h"
#include "platform/base/task/task_annotator.h"

namespace base::sequence_manager {

namespace {

thread_local const TaskQueue* t_bound_queue = nullptr;

class QueueTaskRunner final : public SingleThreadTaskRunner {
 public:
  explicit QueueTaskRunner(TaskQueue* queue) : queue_(queue) {}

  bool PostDelayedTask(const Location& from_here, OnceClosure task, TimeDelta delay) override {
    return queue_->PostTask(from_here, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return queue_->RunsTasksInCurrentSequence(); }

 private:
  const scoped_refptr<TaskQueue> queue_;
};

}  // namespace

bool TaskQueue::LaterFirst::operator()(const QueuedTask& a, const QueuedTask& b) const {
  if (a.task.delayed_run_time != b.task.delayed_run_time)
    return a.task.delayed_run_time > b.task.delayed_run_time;
  return a.task.sequence_num > b.task.sequence_num;
}

TaskQueue::TaskQueue(std::string name) : name_(std::move(name)) {
  // The runner keeps the queue alive; shutdown breaks the cycle.
  task_runner_ = MakeRefCounted<QueueTaskRunner>(this);
}

TaskQueue::~TaskQueue() = default;

scoped_refptr<SingleThreadTaskRunner> TaskQueue::task_runner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return task_runner_;
}

void TaskQueue::SetObserver(Observer* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void TaskQueue::AddTaskObserver(TaskObserver* observer) {
  task_observers_.push_back(observer);
}

void TaskQueue::RemoveTaskObserver(TaskObserver* observer) {
  std::erase(task_observers_, observer);
}

size_t TaskQueue::GetNumberOfPendingTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return immediate_.size() + delayed_.size();
}

bool TaskQueue::RunsTasksInCurrentSequence() const {
  return t_bound_queue == this;
}

bool TaskQueue::PostTask(const Location& from_here, OnceClosure task, TimeDelta delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (shut_down_) {
    lock.unlock();
    return false;  // `task` dies here, on the posting thread
  }
  // Taken under the lock, so posting times follow posting order.
  const TimeTicks now = TimeTicks::Now();
  PendingTask pending(from_here, std::move(task),
                      add_queue_time_.load(std::memory_order_relaxed) ? now : TimeTicks(),
                      delay.is_positive() ? now + delay : TimeTicks());
  pending.sequence_num = next_sequence_num_++;
  bool new_earliest_wake_up = false;
  const TimeTicks run_time = pending.delayed_run_time;
  if (run_time.is_null()) {
    immediate_.push_back({std::move(pending), now});
    if (asleep_ && pump_) {
      asleep_ = false;
      pump_->ScheduleWork();
    }
  } else {
    new_earliest_wake_up = delayed_.empty() || run_time < delayed_.front().task.delayed_run_time;
    delayed_.push_back({std::move(pending), now});
    std::push_heap(delayed_.begin(), delayed_.end(), LaterFirst());
    if (new_earliest_wake_up && asleep_ && pump_ &&
        (sleep_deadline_.is_null() || run_time < sleep_deadline_)) {
      asleep_ = false;
      pump_->ScheduleWork();
    }
  }
  // Under the lock, so that an observer just removed is never called.
  if (observer_) {
    observer_->OnPostTask(from_here, delay);
    if (new_earliest_wake_up)
      observer_->OnQueueNextWakeUpChanged(run_time);
  }
  return true;
}

void TaskQueue::BindToCurrentThread(MessagePump* pump) {
  t_bound_queue = this;
  std::lock_guard<std::mutex> lock(mutex_);
  pump_ = pump;
}

bool TaskQueue::HasTaskDueLocked(TimeTicks now) const {
  return !immediate_.empty() ||
         (!delayed_.empty() && delayed_.front().task.delayed_run_time <= now);
}

bool TaskQueue::TakeDueTaskLocked(TimeTicks now, PendingTask* out) {
  const bool delayed_due = !delayed_.empty() && delayed_.front().task.delayed_run_time <= now;
  bool take_delayed = delayed_due;
  if (delayed_due && !immediate_.empty()) {
    const QueuedTask& d = delayed_.front();
    const QueuedTask& i = immediate_.front();
    take_delayed = d.task.delayed_run_time < i.posted_at ||
                   (d.task.delayed_run_time == i.posted_at &&
                    d.task.sequence_num < i.task.sequence_num);
  }
  if (take_delayed) {
    std::pop_heap(delayed_.begin(), delayed_.end(), LaterFirst());
    *out = std::move(delayed_.back().task);
    delayed_.pop_back();
    return true;
  }
  if (immediate_.empty())
    return false;
  *out = std::move(immediate_.front().task);
  immediate_.pop_front();
  return true;
}

bool TaskQueue::RunNextTask() {
  PendingTask task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!TakeDueTaskLocked(TimeTicks::Now(), &task))
      return false;
  }
  // Observers may remove themselves while the task runs; index each pass.
  for (size_t i = 0; i < task_observers_.size(); ++i)
    task_observers_[i]->WillProcessTask(task, false);
  TaskAnnotator::RunTask(task);
  for (size_t i = 0; i < task_observers_.size(); ++i)
    task_observers_[i]->DidProcessTask(task);
  return true;
}

bool TaskQueue::PrepareToSleep(TimeTicks* next_wake_up) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (HasTaskDueLocked(TimeTicks::Now()))
    return false;
  asleep_ = true;
  sleep_deadline_ = delayed_.empty() ? TimeTicks() : delayed_.front().task.delayed_run_time;
  *next_wake_up = sleep_deadline_;
  return true;
}

void TaskQueue::OnWokeUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  asleep_ = false;
}

bool TaskQueue::HasTaskDueNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasTaskDueLocked(TimeTicks::Now());
}

TimeTicks TaskQueue::NextDelayedRunTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delayed_.empty() ? TimeTicks() : delayed_.front().task.delayed_run_time;
}

void TaskQueue::ShutdownAndDeleteAllTasks() {
  std::deque<QueuedTask> immediate;
  std::vector<QueuedTask> delayed;
  scoped_refptr<SingleThreadTaskRunner> runner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    pump_ = nullptr;
    immediate.swap(immediate_);
    delayed.swap(delayed_);
    runner.swap(task_runner_);
  }
  if (t_bound_queue == this)
    t_bound_queue = nullptr;
  task_observers_.clear();
  // Destroyed outside the lock: a closure's bound objects may post again.
}

}  // namespace base::sequence_manager
