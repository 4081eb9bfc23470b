// The loop of one thread: runs its task queue and sleeps on its message pump.
//
// Made unbound on any thread (so its task runner exists before the thread
// does), then bound and run by the thread itself. Destroying it on that thread
// destroys every task not run.
#ifndef PLATFORM_BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
#define PLATFORM_BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/base/task/message_pump.h"
#include "platform/base/task/sequence_manager/task_queue.h"
#include "platform/base/task/thread_task_runner_handle.h"

namespace base::sequence_manager {

class SequenceManager {
 public:
  static std::unique_ptr<SequenceManager> CreateUnbound(MessagePumpType pump_type);
  // The manager bound to the calling thread, or null.
  static SequenceManager* GetCurrent();

  ~SequenceManager();
  SequenceManager(const SequenceManager&) = delete;
  SequenceManager& operator=(const SequenceManager&) = delete;

  // The one queue of this manager; call once, before binding.
  scoped_refptr<TaskQueue> CreateTaskQueue(const std::string& name);

  // Loop thread: binds to a pump of the type given at creation, makes the
  // queue's runner the thread's default runner.
  void BindToCurrentThread();
  // Loop thread: runs tasks until Quit.
  void Run();
  // Loop thread (from a task): Run returns after the current task.
  void Quit() { quit_ = true; }

  MessagePumpType pump_type() const { return pump_type_; }
  MessagePump* pump() const { return pump_.get(); }
  TaskQueue* queue() const { return queue_.get(); }

 private:
  explicit SequenceManager(MessagePumpType pump_type) : pump_type_(pump_type) {}

  const MessagePumpType pump_type_;
  std::unique_ptr<MessagePump> pump_;
  scoped_refptr<TaskQueue> queue_;
  std::optional<ThreadTaskRunnerHandle> runner_handle_;
  bool quit_ = false;
};

}  // namespace base::sequence_manager

namespace base {

// The running loop of the calling thread, as tasks see it.
class MessageLoopCurrent {
 public:
  // Null manager when the thread runs no loop of this kit.
  static MessageLoopCurrent Get();
  static bool IsSet();

  void SetAddQueueTimeToTasks(bool enable);
  // True when no task of this loop is due now (test helpers).
  bool IsIdleForTesting() const;

 protected:
  explicit MessageLoopCurrent(sequence_manager::SequenceManager* manager) : manager_(manager) {}
  sequence_manager::SequenceManager* manager_;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
