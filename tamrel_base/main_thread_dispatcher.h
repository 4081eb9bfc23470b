// Hands closures from the SDK's threads to the host application's main queue,
// where listener events must reach the application. Reference counted; the
// holder that drops the last reference deletes it.
//
// PostTask and SetQueue are safe from any thread. PostTask never runs the
// closure inline and never waits: the closure runs later on the target queue,
// one at a time, in submission order, even after the dispatcher is gone. With
// no target queue, closures are destroyed unrun (releasing what they bound);
// empty closures are ignored.
#ifndef TAMREL_BASE_MAIN_THREAD_DISPATCHER_H_
#define TAMREL_BASE_MAIN_THREAD_DISPATCHER_H_

#include <memory>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/host/app_main_queue.h"

namespace tamrel {

class MainThreadDispatcher : public base::RefCountedThreadSafe<MainThreadDispatcher> {
 public:
  // Targets the application's main queue (host::AppMainQueue).
  static base::scoped_refptr<MainThreadDispatcher> Create();

  // Replaces the target queue; null clears it. Closures already submitted
  // stay with the queue they went to.
  virtual void SetQueue(std::shared_ptr<host::Executor> queue) = 0;
  // `from_here` is taken for symmetry with DispatchQueue::PostTask only.
  virtual void PostTask(const base::Location& from_here, base::OnceClosure closure) = 0;

 protected:
  friend class base::RefCountedThreadSafe<MainThreadDispatcher>;
  MainThreadDispatcher() = default;
  virtual ~MainThreadDispatcher() = default;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_MAIN_THREAD_DISPATCHER_H_
