/*
 * Runs a SimpleThread's body on a joinable platform thread. Start calls BeforeStart on the owner,
 * creates the thread and blocks until the thread has named itself; the thread then runs BeforeRun
 * and Run. Join calls BeforeJoin and waits for the thread. started_ and joined_ enforce the single
 * run.
 */
#include "platform/base/threading/simple_thread.h"

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"

namespace base {

SimpleThread::SimpleThread(const std::string& name) : SimpleThread(name, Options()) {}

SimpleThread::SimpleThread(const std::string& name, const Options& options)
    : name_(name), options_(options) {}

SimpleThread::~SimpleThread() {
  // The thread runs this object's Run: it must have ended first.
  CHECK(!started_ || joined_);
}

bool SimpleThread::Start() {
  CHECK(!started_);
  BeforeStart();
  // Lives on Start's stack. The thread touches it only up to Signal, which Start waits for, so the
  // thread never uses it after Start returns.
  WaitableEvent running;
  const bool created = PlatformThread::Create(options_.stack_size,
                                              BindOnce(
                                                  [](SimpleThread* thread, WaitableEvent* running) {
                                                    PlatformThread::SetName(thread->name_);
                                                    running->Signal();
                                                    thread->ThreadMain();
                                                  },
                                                  Unretained(this), Unretained(&running)),
                                              &handle_);
  if (!created) {
    // Never runs; counts as joined so that the object can go.
    started_ = true;
    joined_ = true;
    return false;
  }
  started_ = true;
  // Ensures the thread carries its name before Start returns, while Run may still be going.
  running.Wait();
  return true;
}

void SimpleThread::Join() {
  CHECK(started_ && !joined_);
  BeforeJoin();
  PlatformThread::Join(handle_);
  // Set only after the join succeeds, which the destructor's check relies on.
  joined_ = true;
}

void SimpleThread::ThreadMain() {
  BeforeRun();
  Run();
}

}  // namespace base
