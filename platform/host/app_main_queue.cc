#include "platform/host/app_main_queue.h"

#include <mutex>
#include <utility>

#include "platform/base/location.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/threading/thread.h"

namespace host {

namespace {

class ThreadExecutor final : public Executor {
 public:
  void Post(base::OnceClosure closure) override {
    std::call_once(started_, [this] { thread_.Start(); });
    // A refusal (the thread failed to start) destroys the closure unrun.
    thread_.task_runner()->PostTask(FROM_HERE, std::move(closure));
  }

 private:
  std::once_flag started_;
  base::Thread thread_{"app_main"};
};

struct QueueState {
  base::Lock lock;
  // Never destroyed: closures may be posted while the process exits.
  const std::shared_ptr<Executor> default_executor = std::make_shared<ThreadExecutor>();
  std::shared_ptr<Executor> executor = default_executor;
};

QueueState& MainQueueState() {
  static auto* state = new QueueState;
  return *state;
}

}  // namespace

void AppMainQueue::Post(base::OnceClosure closure) {
  std::shared_ptr<Executor> executor;
  {
    QueueState& state = MainQueueState();
    base::AutoLock hold(state.lock);
    executor = state.executor;
  }
  // Outside the lock, so an executor may post back into the queue.
  if (executor && closure)
    executor->Post(std::move(closure));
}

void AppMainQueue::SetExecutor(std::shared_ptr<Executor> executor) {
  QueueState& state = MainQueueState();
  base::AutoLock hold(state.lock);
  state.executor = std::move(executor);
}

void AppMainQueue::UseDefaultExecutor() {
  QueueState& state = MainQueueState();
  base::AutoLock hold(state.lock);
  state.executor = state.default_executor;
}

}  // namespace host
