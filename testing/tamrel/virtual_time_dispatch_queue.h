// A DispatchQueue whose closures run on the test's own thread under virtual
// time: the test pumps the VirtualTimeTaskRunner (RunUntilIdle,
// FastForwardBy) and delayed closures fall due without any sleep.
//
// The runner's thread counts as the queue's thread, so RunOrPostTask runs
// inline there and posts from any other thread. Once the runner is gone,
// posted closures are destroyed unrun.
#ifndef TESTING_TAMREL_VIRTUAL_TIME_DISPATCH_QUEUE_H_
#define TESTING_TAMREL_VIRTUAL_TIME_DISPATCH_QUEUE_H_

#include "tamrel_base/dispatch_queue.h"
#include "testing/base/virtual_time_task_runner.h"

namespace tamrel::test {

class VirtualTimeDispatchQueue final : public DispatchQueue {
 public:
  explicit VirtualTimeDispatchQueue(const base::test::VirtualTimeTaskRunner& runner);

  void RunOrPostTask(const base::Location& from_here, base::OnceClosure task) override;
  void PostTask(const base::Location& from_here, base::OnceClosure task) override;
  void PostDelayedTask(const base::Location& from_here, base::OnceClosure task,
                       base::TimeDelta delay) override;
  bool RunsTasksInCurrentSequence() override;
  base::scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner() override;

 private:
  const base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
};

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_VIRTUAL_TIME_DISPATCH_QUEUE_H_
