// A named thread with a task runner behind a small interface. Queues come from
// the thread manager by business id; closures posted to one queue run one at
// a time on its thread, in posting order, delayed ones once due.
//
// Every operation is safe from any thread. Posting to a queue whose thread
// has stopped destroys the closure unrun; the caller is not told.
#ifndef TAMREL_BASE_DISPATCH_QUEUE_H_
#define TAMREL_BASE_DISPATCH_QUEUE_H_

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"

namespace tamrel {

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;

  // Runs `task` now when the caller is on this queue, else posts it.
  virtual void RunOrPostTask(const base::Location& from_here, base::OnceClosure task) = 0;
  // Never runs `task` inline, even on the queue's own thread.
  virtual void PostTask(const base::Location& from_here, base::OnceClosure task) = 0;
  virtual void PostDelayedTask(const base::Location& from_here, base::OnceClosure task,
                               base::TimeDelta delay) = 0;
  virtual bool RunsTasksInCurrentSequence() = 0;
  virtual base::scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner() = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DISPATCH_QUEUE_H_
