// The free helpers through which most code reaches the SDK main queue
// (business id 0, thread "tamrel_main", where all service state lives) and
// the low-priority queue (business id 700). Safe from any thread.
#ifndef TAMREL_BASE_MAIN_QUEUE_H_
#define TAMREL_BASE_MAIN_QUEUE_H_

#include <memory>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel {

std::shared_ptr<DispatchQueue> GetMainQueue();
inline std::shared_ptr<DispatchQueue> MainQueue() {
  return GetMainQueue();
}
// Runs at once on the main queue, else queues behind what is already there.
void RunOrPostOnMainQueue(const base::Location& from_here, base::OnceClosure task);
// Never runs inline.
void PostTaskToMainQueue(const base::Location& from_here, base::OnceClosure task);
void PostDelayedTaskToMainQueue(const base::Location& from_here, base::OnceClosure task,
                                base::TimeDelta delay);
base::scoped_refptr<base::SingleThreadTaskRunner> MainQueueTaskRunner();
std::shared_ptr<DispatchQueue> LowPriorityQueue();

}  // namespace tamrel

#endif  // TAMREL_BASE_MAIN_QUEUE_H_
