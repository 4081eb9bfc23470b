/*
 * Posts probe tasks to the runner one after another and blocks until each has run. It returns true
 * once a probe finds the loop idle.
 */
#include "testing/base/run_until_idle.h"

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"

namespace base::test {

bool RunUntilIdle(const scoped_refptr<SingleThreadTaskRunner>& task_runner) {
  for (;;) {
    // The probe runs after every task due when it was posted.
    WaitableEvent probed;
    bool idle = false;
    // probed and idle live on this stack. The Wait below keeps them alive until the probe has
    // written them.
    const bool posted = task_runner->PostTask(FROM_HERE, BindOnce(
                                                             [](WaitableEvent* done, bool* idle) {
                                                               *idle = MessageLoopCurrent::Get()
                                                                           .IsIdleForTesting();
                                                               done->Signal();
                                                             },
                                                             &probed, &idle));
    if (!posted)
      return false;
    probed.Wait();
    // Not idle means tasks posted meanwhile are still due, so another probe queues behind them.
    if (idle)
      return true;
  }
}

}  // namespace base::test
