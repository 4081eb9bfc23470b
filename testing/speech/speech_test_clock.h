// Virtual time for the speech services' tests. Advance moves the clock from
// one due delayed task of the watched queues to the next (the SDK main queue
// and the model worker queue, business ids 0 and 701, unless told others),
// runs those queues until idle at every stop and pumps the application's
// main queue, so that 500 ms, 2 s and 5 s timers fire as often as they would
// in real time without any waiting.
//
// While it lives, the application's main queue runs only when this clock
// pumps it (a host::ManualExecutor is installed), and the process's clock is
// virtual. One at a time per process; the test thread drives it.
#ifndef TESTING_SPEECH_SPEECH_TEST_CLOCK_H_
#define TESTING_SPEECH_SPEECH_TEST_CLOCK_H_

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/memory/ref_counted.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"
#include "platform/host/manual_executor.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::test {

class SpeechTestClock {
 public:
  SpeechTestClock();
  ~SpeechTestClock();
  SpeechTestClock(const SpeechTestClock&) = delete;
  SpeechTestClock& operator=(const SpeechTestClock&) = delete;

  // Also watches the loop of `runner` (another queue's thread).
  void Watch(base::scoped_refptr<base::SingleThreadTaskRunner> runner);
  // Moves the clock forward by `delta`, stopping at every due time in
  // between; the watched queues and the application's main queue are idle
  // at the end.
  void Advance(base::TimeDelta delta);
  void AdvanceMs(int64_t ms) { Advance(base::TimeDelta::FromMilliseconds(ms)); }
  // Runs what is due now without moving the clock.
  void RunUntilIdle();
  // For work outside the watched queues (a peer across the network): runs
  // what is due, and moves the clock by `step` a round when it is not zero,
  // until `done` holds; false once `wall_limit` of real time has passed.
  bool RunUntil(const std::function<bool()>& done, base::TimeDelta wall_limit,
                base::TimeDelta step = base::TimeDelta());

  base::TimeTicks NowTicks() const { return clock_.NowTicks(); }
  base::test::ScopedVirtualClock& clock() { return clock_; }
  // Closures posted to the application's main queue and not yet pumped run
  // here too.
  host::ManualExecutor& app_main_queue() { return *app_main_queue_; }

 private:
  // The earliest delayed task of the watched queues; null when none waits.
  base::TimeTicks NextDueTime();

  base::test::ScopedVirtualClock clock_;
  const std::shared_ptr<host::ManualExecutor> app_main_queue_;
  std::vector<base::scoped_refptr<base::SingleThreadTaskRunner>> watched_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_SPEECH_TEST_CLOCK_H_
