#include "tamrel_base/main_thread_dispatcher.h"

#include <mutex>
#include <utility>

namespace tamrel {

namespace {

// The application's main queue as a target: follows whatever executor the
// host installs on it.
class AppMainQueueTarget final : public host::Executor {
 public:
  void Post(base::OnceClosure closure) override { host::AppMainQueue::Post(std::move(closure)); }
};

class MainThreadDispatcherImpl final : public MainThreadDispatcher {
 public:
  MainThreadDispatcherImpl() : queue_(std::make_shared<AppMainQueueTarget>()) {}

  void SetQueue(std::shared_ptr<host::Executor> queue) override {
    {
      std::lock_guard<std::recursive_mutex> hold(mutex_);
      queue_.swap(queue);
    }
    // The old target goes unlocked: it may destroy closures it still holds.
  }

  // Listener code runs without an autorelease pool: there are no autoreleased
  // objects to drain on this platform.
  void PostTask(const base::Location& /*from_here*/, base::OnceClosure closure) override {
    if (!closure)
      return;
    // Locked across the submission, so nothing reaches a target after
    // SetQueue has replaced it. Recursive: a target that refuses the closure
    // destroys it here, and what it bound may post again.
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (queue_)
      queue_->Post(std::move(closure));
    // Without a target the closure is destroyed on return, unlocked.
  }

 private:
  std::recursive_mutex mutex_;
  std::shared_ptr<host::Executor> queue_;  // guarded by mutex_
};

}  // namespace

base::scoped_refptr<MainThreadDispatcher> MainThreadDispatcher::Create() {
  return base::MakeRefCounted<MainThreadDispatcherImpl>();
}

}  // namespace tamrel
