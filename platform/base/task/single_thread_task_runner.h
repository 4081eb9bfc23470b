// Runs posted closures one at a time on one thread, in posting order; delayed
// closures once their delay has passed, by due time and then posting order.
// Posting is safe from any thread. A runner whose thread has stopped refuses
// closures: it returns false and destroys them unrun on the posting thread.
#ifndef PLATFORM_BASE_TASK_SINGLE_THREAD_TASK_RUNNER_H_
#define PLATFORM_BASE_TASK_SINGLE_THREAD_TASK_RUNNER_H_

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/base/time/time.h"

namespace base {

class SingleThreadTaskRunner : public RefCountedThreadSafe<SingleThreadTaskRunner> {
 public:
  bool PostTask(const Location& from_here, OnceClosure task) {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  virtual bool PostDelayedTask(const Location& from_here, OnceClosure task,
                               TimeDelta delay) = 0;
  // The loops of this kit never nest, so this is PostDelayedTask.
  virtual bool PostNonNestableDelayedTask(const Location& from_here, OnceClosure task,
                                          TimeDelta delay) {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  // True only on the runner's own thread while it runs tasks.
  virtual bool RunsTasksInCurrentSequence() const = 0;
  bool BelongsToCurrentThread() const { return RunsTasksInCurrentSequence(); }

 protected:
  friend class RefCountedThreadSafe<SingleThreadTaskRunner>;
  SingleThreadTaskRunner() = default;
  virtual ~SingleThreadTaskRunner() = default;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_SINGLE_THREAD_TASK_RUNNER_H_
