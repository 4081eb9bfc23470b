// The application's main queue: a serial executor standing for the host's
// main dispatch queue. Closures run one at a time, in posting order for each
// poster, never inside Post, even when posted from the queue itself.
//
// By default the queue is a thread named "app_main", started on first use and
// kept for the life of the process. A host or test may install its own
// executor; installing null drops later closures (destroyed unrun on the
// posting thread). Every function is safe from any thread.
#ifndef PLATFORM_HOST_APP_MAIN_QUEUE_H_
#define PLATFORM_HOST_APP_MAIN_QUEUE_H_

#include <memory>

#include "platform/base/callback.h"

namespace host {

// What the queue hands closures to. Post is called from any thread, must keep
// FIFO order and must not run the closure before returning.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void Post(base::OnceClosure closure) = 0;
};

class AppMainQueue {
 public:
  AppMainQueue() = delete;

  static void Post(base::OnceClosure closure);

  // Closures already handed to the previous executor stay with it.
  static void SetExecutor(std::shared_ptr<Executor> executor);
  // Back to the "app_main" thread.
  static void UseDefaultExecutor();
};

}  // namespace host

#endif  // PLATFORM_HOST_APP_MAIN_QUEUE_H_
