#include "tamrel_base/main_queue.h"

#include "tamrel_base/thread_manager.h"

namespace tamrel {

namespace {

// These workers are never recycled, so the first handle stays valid for the
// process and later calls skip the manager's lock and key building. The
// handles are never destroyed: SDK threads may still post while the process
// exits.
const std::shared_ptr<DispatchQueue>& CachedQueue(uint32_t bizid) {
  if (bizid == kBizIdMain) {
    static const auto* main =
        new std::shared_ptr<DispatchQueue>(ThreadManager::GetDispatchQueue(kBizIdMain));
    return *main;
  }
  static const auto* low_priority =
      new std::shared_ptr<DispatchQueue>(ThreadManager::GetDispatchQueue(kBizIdLowPriority));
  return *low_priority;
}

}  // namespace

std::shared_ptr<DispatchQueue> GetMainQueue() {
  return CachedQueue(kBizIdMain);
}

void RunOrPostOnMainQueue(const base::Location& from_here, base::OnceClosure task) {
  CachedQueue(kBizIdMain)->RunOrPostTask(from_here, std::move(task));
}

void PostTaskToMainQueue(const base::Location& from_here, base::OnceClosure task) {
  CachedQueue(kBizIdMain)->PostTask(from_here, std::move(task));
}

void PostDelayedTaskToMainQueue(const base::Location& from_here, base::OnceClosure task,
                                base::TimeDelta delay) {
  CachedQueue(kBizIdMain)->PostDelayedTask(from_here, std::move(task), delay);
}

base::scoped_refptr<base::SingleThreadTaskRunner> MainQueueTaskRunner() {
  return CachedQueue(kBizIdMain)->GetTaskRunner();
}

std::shared_ptr<DispatchQueue> LowPriorityQueue() {
  return CachedQueue(kBizIdLowPriority);
}

}  // namespace tamrel
