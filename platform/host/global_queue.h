// The stand-in for the platform's high-priority global queue: closures run on
// one worker thread, "global_queue", in posting order, never inside Post. The
// worker is made on first use and kept for the life of the process, so a
// closure may be posted while the process exits. Any thread.
#ifndef PLATFORM_HOST_GLOBAL_QUEUE_H_
#define PLATFORM_HOST_GLOBAL_QUEUE_H_

#include "platform/base/callback.h"

namespace host {

class GlobalQueue {
 public:
  GlobalQueue() = delete;

  static void Post(base::OnceClosure closure);
  // True on the worker thread.
  static bool RunsTasksInCurrentSequence();
};

}  // namespace host

#endif  // PLATFORM_HOST_GLOBAL_QUEUE_H_
