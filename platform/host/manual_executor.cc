/*
 * Queues closures under a lock and runs them first-in first-out when pumped, popping one at a time
 * so running closures may post more.
 */
#include "platform/host/manual_executor.h"

#include <utility>

namespace host {

void ManualExecutor::Post(base::OnceClosure closure) {
  base::AutoLock hold(lock_);
  pending_.push_back(std::move(closure));
}

size_t ManualExecutor::RunUntilIdle() {
  size_t ran = 0;
  for (;;) {
    base::OnceClosure next;
    {
      base::AutoLock hold(lock_);
      if (pending_.empty())
        return ran;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // Unlocked: the closure may post more.
    if (next) {
      std::move(next).Run();
      ++ran;
    }
  }
}

}  // namespace host
