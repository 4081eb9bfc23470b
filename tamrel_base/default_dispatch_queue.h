// The dispatch queue: an owned base::Thread started by the constructor.
//
// Destroying the queue never blocks, even on the queue's own thread: a given
// deleter takes the thread (worker threads stop it elsewhere), otherwise a
// detached stopper thread quits and joins it. A thread that fails to start is
// logged; the queue then accepts closures that never run.
#ifndef TAMREL_BASE_DEFAULT_DISPATCH_QUEUE_H_
#define TAMREL_BASE_DEFAULT_DISPATCH_QUEUE_H_

#include <memory>

#include "platform/base/threading/thread.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/task_runner_holder.h"

namespace tamrel {

class DefaultDispatchQueue final : public DispatchQueue {
 public:
  using ThreadDeleter = base::OnceCallback<void(std::unique_ptr<base::Thread>)>;

  DefaultDispatchQueue(const char* name, ThreadDeleter deleter, base::Thread::Options options,
                       std::shared_ptr<TaskRunnerHolder> holder);
  DefaultDispatchQueue(const char* name, base::Thread::Options options,
                       std::shared_ptr<TaskRunnerHolder> holder);
  ~DefaultDispatchQueue() override;

  void RunOrPostTask(const base::Location& from_here, base::OnceClosure task) override;
  void PostTask(const base::Location& from_here, base::OnceClosure task) override;
  void PostDelayedTask(const base::Location& from_here, base::OnceClosure task,
                       base::TimeDelta delay) override;
  bool RunsTasksInCurrentSequence() override;
  // The holder's runner when there is a holder, else the thread's.
  base::scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner() override;

  // The queue's thread, for code that must name it in logs.
  const base::Thread& thread() const { return *thread_; }

 private:
  std::unique_ptr<base::Thread> thread_;
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  std::shared_ptr<TaskRunnerHolder> holder_;
  ThreadDeleter deleter_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DEFAULT_DISPATCH_QUEUE_H_
