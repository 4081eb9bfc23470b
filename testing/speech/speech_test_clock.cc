/*
 * Drives virtual time across several thread-bound task queues plus a manually pumped application
 * queue. The constructor installs the manual executor and watches the SDK main queue and queue
 * 701. RunUntilIdle drains all of them in rounds, and NextDueTime asks each queue on its own
 * thread for its earliest delayed task. Advance steps the virtual clock from one such due time to
 * the next until the target, draining at every stop.
 */
#include "testing/speech/speech_test_clock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"
#include "platform/host/app_main_queue.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::test {
namespace {

// The model worker queue ("tamrel_common").
constexpr uint32_t kModelWorkerQueue = 701;

// The earliest delayed task of the loop behind `runner`, read on its thread.
base::TimeTicks NextDelayedRunTime(const base::scoped_refptr<base::SingleThreadTaskRunner>& runner) {
  base::WaitableEvent read;
  base::TimeTicks next;
  // The read runs on the runner's own thread because the sequence manager is reached through
  // GetCurrent there; when posting fails a null time comes back, which NextDueTime treats as
  // nothing waiting.
  if (!runner->PostTask(FROM_HERE, base::BindOnce(
                                       [](base::WaitableEvent* done, base::TimeTicks* next) {
                                         *next = base::sequence_manager::SequenceManager::
                                                     GetCurrent()
                                                         ->queue()
                                                         ->NextDelayedRunTime();
                                         done->Signal();
                                       },
                                       &read, &next)))
    return base::TimeTicks();
  read.Wait();
  return next;
}

}  // namespace

SpeechTestClock::SpeechTestClock() : app_main_queue_(std::make_shared<host::ManualExecutor>()) {
  host::AppMainQueue::SetExecutor(app_main_queue_);
  Watch(MainQueueTaskRunner());
  Watch(ThreadManager::GetDispatchQueue(kModelWorkerQueue)->GetTaskRunner());
}

SpeechTestClock::~SpeechTestClock() {
  // Pending work runs on the manual executor before the default executor is put back.
  RunUntilIdle();
  host::AppMainQueue::UseDefaultExecutor();
}

void SpeechTestClock::Watch(base::scoped_refptr<base::SingleThreadTaskRunner> runner) {
  watched_.push_back(std::move(runner));
}

bool SpeechTestClock::RunUntil(const std::function<bool()>& done, base::TimeDelta wall_limit,
                               base::TimeDelta step) {
  // The deadline is real time while Advance moves only virtual time; the 5 ms sleep each round
  // gives work outside the watched queues real time to progress.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(wall_limit.InMilliseconds());
  for (;;) {
    RunUntilIdle();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    if (!step.is_zero())
      Advance(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SpeechTestClock::RunUntilIdle() {
  // A closure of one queue may post to another: go round until a whole pass
  // found nothing to do.
  for (bool busy = true; busy;) {
    for (const auto& runner : watched_)
      EXPECT_TRUE(base::test::RunUntilIdle(runner));
    busy = app_main_queue_->RunUntilIdle() > 0;
    for (const auto& runner : watched_) {
      base::WaitableEvent probed;
      bool idle = false;
      // After the drain, a probe posted to each loop asks whether it is idle; any loop that is not
      // keeps busy true for another round.
      runner->PostTask(FROM_HERE, base::BindOnce(
                                      [](base::WaitableEvent* done, bool* idle) {
                                        *idle = base::MessageLoopCurrent::Get().IsIdleForTesting();
                                        done->Signal();
                                      },
                                      &probed, &idle));
      probed.Wait();
      busy = busy || !idle;
    }
  }
}

base::TimeTicks SpeechTestClock::NextDueTime() {
  base::TimeTicks earliest;
  for (const auto& runner : watched_) {
    const base::TimeTicks next = NextDelayedRunTime(runner);
    if (!next.is_null() && (earliest.is_null() || next < earliest))
      earliest = next;
  }
  return earliest;
}

void SpeechTestClock::Advance(base::TimeDelta delta) {
  const base::TimeTicks target = clock_.NowTicks() + delta;
  RunUntilIdle();
  for (;;) {
    const base::TimeTicks next = NextDueTime();
    // Example with one-shot timers due at 500 and 2000 ms, starting at 0 with delta 1000: the
    // clock stops at 500 and drains, then finds 2000 beyond the target and stops at 1000.
    const base::TimeTicks stop = next.is_null() || next > target ? target : next;
    // A due time already behind now never moves the clock backwards; the loop only drains again.
    if (stop > clock_.NowTicks())
      clock_.Advance(stop - clock_.NowTicks());
    RunUntilIdle();
    if (stop == target)
      return;
  }
}

}  // namespace tamrel::test
