// An executor that runs closures only when its owner pumps it: install it on
// the AppMainQueue to run the queue on a test's or a host's own thread. Post
// is safe from any thread; pump from one thread at a time.
#ifndef PLATFORM_HOST_MANUAL_EXECUTOR_H_
#define PLATFORM_HOST_MANUAL_EXECUTOR_H_

#include <cstddef>
#include <deque>

#include "platform/base/callback.h"
#include "platform/base/synchronization/lock.h"
#include "platform/host/app_main_queue.h"

namespace host {

class ManualExecutor final : public Executor {
 public:
  ManualExecutor() = default;
  // Destroys the closures not run.
  ~ManualExecutor() override = default;
  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;

  void Post(base::OnceClosure closure) override;
  // Runs closures in order until none is left, including those they post.
  // Returns how many ran.
  size_t RunUntilIdle();

 private:
  base::Lock lock_;
  std::deque<base::OnceClosure> pending_;  // guarded by lock_
};

}  // namespace host

#endif  // PLATFORM_HOST_MANUAL_EXECUTOR_H_
