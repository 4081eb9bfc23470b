#include "platform/host/global_queue.h"

#include <utility>

#include "platform/base/location.h"
#include "platform/base/threading/thread.h"

namespace host {

namespace {

base::Thread& Worker() {
  static base::Thread* const worker = [] {
    auto* thread = new base::Thread("global_queue");
    thread->Start();
    return thread;
  }();
  return *worker;
}

}  // namespace

void GlobalQueue::Post(base::OnceClosure closure) {
  // A refusal (the thread failed to start) destroys the closure unrun.
  Worker().task_runner()->PostTask(FROM_HERE, std::move(closure));
}

bool GlobalQueue::RunsTasksInCurrentSequence() {
  return Worker().task_runner()->RunsTasksInCurrentSequence();
}

}  // namespace host
