#include "platform/base/task/sequence_manager/task_queue.h"

#include <algorithm>
#include <iterator>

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
  return incoming_.size() + delayed_.size() + work_count_.load(std::memory_order_relaxed);
}

bool TaskQueue::RunsTasksInCurrentSequence() const {
  return t_bound_queue == this;
}

bool TaskQueue::PostTask(const Location& from_here, OnceClosure task, TimeDelta delay) {
  // The clock is read outside the lock, and only when the time is needed: for
  // a due time, a queue time, or to order an immediate task against the
  // delayed tasks already waiting. Posts racing each other have no order in
  // time anyway.
  const bool add_queue_time = add_queue_time_.load(std::memory_order_relaxed);
  const bool timed = delay.is_positive() || add_queue_time ||
                     delayed_count_.load(std::memory_order_relaxed) != 0;
  const TimeTicks now = timed ? TimeTicks::Now() : TimeTicks();
  PendingTask pending(from_here, std::move(task), add_queue_time ? now : TimeTicks(),
                      delay.is_positive() ? now + delay : TimeTicks());
  std::unique_lock<std::mutex> lock(mutex_);
  if (shut_down_) {
    lock.unlock();
    return false;  // `task` dies here, on the posting thread
  }
  pending.sequence_num = next_sequence_num_++;
  bool new_earliest_wake_up = false;
  const TimeTicks run_time = pending.delayed_run_time;
  if (run_time.is_null()) {
    incoming_.push_back({std::move(pending), now});
    if (asleep_ && pump_) {
      asleep_ = false;
      pump_->ScheduleWork();
    }
  } else {
    new_earliest_wake_up = delayed_.empty() || run_time < delayed_.front().task.delayed_run_time;
    delayed_.push_back({std::move(pending), now});
    std::push_heap(delayed_.begin(), delayed_.end(), LaterFirst());
    delayed_count_.store(delayed_.size(), std::memory_order_relaxed);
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
  return work_count_.load(std::memory_order_relaxed) != 0 || !incoming_.empty() ||
         (!delayed_.empty() && delayed_.front().task.delayed_run_time <= now);
}

bool TaskQueue::TakeDueTask(TimeTicks now, PendingTask* out) {
  // A delayed task posted after this read is due after every task of `work_`
  // was posted, so it cannot go first.
  if (HasWork() && delayed_count_.load(std::memory_order_relaxed) == 0) {
    TakeWork(out);
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasWork()) {
    work_.clear();
    work_next_ = 0;
    work_.swap(incoming_);
    work_count_.store(work_.size(), std::memory_order_relaxed);
  }
  return TakeDueTaskLocked(now, out);
}

void TaskQueue::TakeWork(PendingTask* out) {
  *out = std::move(work_[work_next_++].task);
  work_count_.store(work_.size() - work_next_, std::memory_order_relaxed);
}

bool TaskQueue::TakeDueTaskLocked(TimeTicks now, PendingTask* out) {
  // The loop's reading may be older than the next immediate task's posting:
  // a delayed task due by then goes first all the same.
  if (HasWork())
    now = std::max(now, work_[work_next_].posted_at);
  const bool delayed_due = !delayed_.empty() && delayed_.front().task.delayed_run_time <= now;
  bool take_delayed = delayed_due;
  if (delayed_due && HasWork()) {
    const QueuedTask& d = delayed_.front();
    const QueuedTask& i = work_[work_next_];
    take_delayed = d.task.delayed_run_time < i.posted_at ||
                   (d.task.delayed_run_time == i.posted_at &&
                    d.task.sequence_num < i.task.sequence_num);
  }
  if (take_delayed) {
    std::pop_heap(delayed_.begin(), delayed_.end(), LaterFirst());
    *out = std::move(delayed_.back().task);
    delayed_.pop_back();
    delayed_count_.store(delayed_.size(), std::memory_order_relaxed);
    return true;
  }
  if (!HasWork())
    return false;
  TakeWork(out);
  return true;
}

bool TaskQueue::RunNextTask(TimeTicks* now) {
  PendingTask task;
  if (!TakeDueTask(*now, &task))
    return false;
  // Observers may remove themselves while the task runs; index each pass.
  for (size_t i = 0; i < task_observers_.size(); ++i)
    task_observers_[i]->WillProcessTask(task, false);
  *now = TaskAnnotator::RunTask(task, *now);
  for (size_t i = 0; i < task_observers_.size(); ++i)
    task_observers_[i]->DidProcessTask(task);
  return true;
}

bool TaskQueue::RunNextTask() {
  TimeTicks now = TimeTicks::Now();
  return RunNextTask(&now);
}

bool TaskQueue::PrepareToSleep(TimeTicks now, TimeTicks* next_wake_up) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (HasTaskDueLocked(now))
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
  const TimeTicks now = TimeTicks::Now();
  std::lock_guard<std::mutex> lock(mutex_);
  return HasTaskDueLocked(now);
}

TimeTicks TaskQueue::NextDelayedRunTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delayed_.empty() ? TimeTicks() : delayed_.front().task.delayed_run_time;
}

void TaskQueue::ShutdownAndDeleteAllTasks() {
  // In posting order: what the loop took, then what came in since.
  std::vector<QueuedTask> immediate;
  immediate.swap(work_);
  immediate.erase(immediate.begin(),
                  immediate.begin() + static_cast<std::ptrdiff_t>(work_next_));
  work_next_ = 0;
  work_count_.store(0, std::memory_order_relaxed);
  std::vector<QueuedTask> delayed;
  scoped_refptr<SingleThreadTaskRunner> runner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    pump_ = nullptr;
    std::move(incoming_.begin(), incoming_.end(), std::back_inserter(immediate));
    incoming_.clear();
    delayed.swap(delayed_);
    delayed_count_.store(0, std::memory_order_relaxed);
    runner.swap(task_runner_);
  }
  if (t_bound_queue == this)
    t_bound_queue = nullptr;
  task_observers_.clear();
  // Destroyed outside the lock: a closure's bound objects may post again.
}

}  // namespace base::sequence_manager
