/*
 * Implements the loop of one thread. A thread-local pointer records which manager, if any, the
 * thread has bound, and MessageLoopCurrent reads it. Calls go in this order: CreateUnbound, then
 * CreateTaskQueue, then BindToCurrentThread on the loop thread, which makes the pump there, then
 * Run.
 */
#include "platform/base/task/sequence_manager/sequence_manager.h"

#include "platform/base/check.h"

namespace base::sequence_manager {

namespace {
thread_local SequenceManager* t_current_manager = nullptr;
}  // namespace

std::unique_ptr<SequenceManager> SequenceManager::CreateUnbound(MessagePumpType pump_type) {
  return std::unique_ptr<SequenceManager>(new SequenceManager(pump_type));
}

SequenceManager* SequenceManager::GetCurrent() {
  return t_current_manager;
}

SequenceManager::~SequenceManager() {
  // A manager that was never given a queue has nothing to shut down.
  if (queue_)
    queue_->ShutdownAndDeleteAllTasks();
  runner_handle_.reset();
  // Cleared only when this is the thread's bound manager, so destroying another manager leaves the
  // thread's binding in place.
  if (t_current_manager == this)
    t_current_manager = nullptr;
}

scoped_refptr<TaskQueue> SequenceManager::CreateTaskQueue(const std::string& name) {
  CHECK(!queue_);
  queue_ = MakeRefCounted<TaskQueue>(name);
  return queue_;
}

void SequenceManager::BindToCurrentThread() {
  // One manager per thread, and each manager is bound once.
  CHECK(queue_ && !pump_ && !t_current_manager);
  pump_ = MessagePump::Create(pump_type_);
  t_current_manager = this;
  queue_->BindToCurrentThread(pump_.get());
  runner_handle_.emplace(queue_->task_runner());
}

void SequenceManager::Run() {
  CHECK(t_current_manager == this);
  // Read again only after something other than a task ran: while tasks keep
  // coming, the end of one is the start of the next.
  TimeTicks now = TimeTicks::Now();
  while (!quit_) {
    // `now` comes back as the time the task finished.
    if (queue_->RunNextTask(&now)) {
      // Keeps descriptors served while tasks keep coming.
      if (pump_->PollWithoutWaiting())
        now = TimeTicks::Now();
      continue;
    }
    TimeTicks next_wake_up;
    // A task may have called Quit. If PrepareToSleep returns false, a task became due, so the loop
    // runs it instead of sleeping.
    if (quit_ || !queue_->PrepareToSleep(now, &next_wake_up))
      continue;
    pump_->WaitForWork(next_wake_up);
    // Clears the asleep mark, so posts stop waking the pump until the next PrepareToSleep.
    queue_->OnWokeUp();
    now = TimeTicks::Now();
  }
}

}  // namespace base::sequence_manager

namespace base {

MessageLoopCurrent MessageLoopCurrent::Get() {
  return MessageLoopCurrent(sequence_manager::SequenceManager::GetCurrent());
}

bool MessageLoopCurrent::IsSet() {
  return sequence_manager::SequenceManager::GetCurrent() != nullptr;
}

void MessageLoopCurrent::SetAddQueueTimeToTasks(bool enable) {
  // Valid only on a thread with a bound manager; elsewhere Get gives a null manager.
  CHECK(manager_);
  manager_->queue()->SetAddQueueTimeToTasks(enable);
}

bool MessageLoopCurrent::IsIdleForTesting() const {
  CHECK(manager_);
  return !manager_->queue()->HasTaskDueNow();
}

}  // namespace base
