/*
 * Checks RepeatingTimer against a dispatch queue that the test thread drives under virtual time,
 * so every tick time is exact and can be compared in milliseconds. A fixture owns one timer, and
 * Record() builds tasks that log when they run. The cases cover tick spacing, a Start ignored
 * while the timer runs, Stop followed by Start, a task that stops or releases its own timer,
 * release between ticks, calls from other threads, and the check that ends the process when the
 * timer has no shared_ptr owner.
 */
#include "tamrel_base/repeating_timer.h"

#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr base::TimeDelta Seconds(int64_t s) { return base::TimeDelta::FromSeconds(s); }

// A timer on a queue that the test thread runs under virtual time. Tasks made
// by Record() note the milliseconds since `start_`.
class RepeatingTimerTest : public testing::Test {
 protected:
  // The order of member declarations matters here: `runner_` is declared first, so it exists
  // before `queue_` is built from it and before `start_` reads its clock.
  RepeatingTimerTest()
      : queue_(std::make_shared<test::VirtualTimeDispatchQueue>(runner_)),
        timer_(std::make_shared<RepeatingTimer>(queue_)),
        start_(runner_.NowTicks()) {}

  base::RepeatingClosure Record(std::vector<int64_t>* runs) {
    return base::BindRepeating(
        [](RepeatingTimerTest* test, std::vector<int64_t>* runs) {
          // Integer division truncates to whole milliseconds; ticks fall on whole-millisecond
          // delays, so nothing is lost.
          runs->push_back((test->runner_.NowTicks() - test->start_).InMicroseconds() / 1000);
        },
        this, runs);
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<test::VirtualTimeDispatchQueue> queue_;
  std::shared_ptr<RepeatingTimer> timer_;
  base::TimeTicks start_;
};

TEST_F(RepeatingTimerTest, FirstRunIsOneIntervalAfterStartThenEveryInterval) {
  struct Case {
    int64_t delay_ms;
    int64_t task_ms;            // how long each run takes
    std::vector<int64_t> runs;  // milliseconds after the start, within 7 s
  };
  // Runs are counted only within 7 s; for example, 1500 ms gives 1500, 3000, 4500 and 6000, and
  // the next tick at 7500 falls outside.
  const Case kCases[] = {
      {2000, 0, {2000, 4000, 6000}},
      {1500, 0, {1500, 3000, 4500, 6000}},
      {2000, 500, {2000, 4000, 6000}},  // intervals count from each tick's start
      {0, 0, {}},
      {-1000, 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.delay_ms << " ms, task " << c.task_ms << " ms");
    // Each case gets a fresh timer, because Start on a timer that is still running would be
    // ignored.
    auto timer = std::make_shared<RepeatingTimer>(queue_);
    // The virtual clock keeps running across cases, so each case measures from its own start.
    start_ = runner_.NowTicks();
    std::vector<int64_t> runs;
    base::RepeatingClosure record = Record(&runs);
    timer->Start(FROM_HERE, base::TimeDelta::FromMilliseconds(c.delay_ms),
                 base::BindRepeating(
                     [](base::RepeatingClosure record, base::test::VirtualTimeTaskRunner* runner,
                        int64_t task_ms) {
                       record.Run();
                       // Advancing the clock inside the task models a slow task; the next tick is
                       // already posted by then, so with 500 ms tasks the ticks still come at
                       // 2000, 4000 and 6000.
                       runner->AdvanceClock(base::TimeDelta::FromMilliseconds(task_ms));
                     },
                     record, &runner_, c.task_ms));
    runner_.FastForwardBy(Seconds(7));
    EXPECT_EQ(runs, c.runs);
  }
}

TEST_F(RepeatingTimerTest, StartWhileRunningIsIgnored) {
  std::vector<int64_t> first, second;
  timer_->Start(FROM_HERE, Seconds(2), Record(&first));
  timer_->Start(FROM_HERE, Seconds(1), Record(&second));
  runner_.FastForwardBy(Seconds(5));
  EXPECT_THAT(first, ElementsAre(2000, 4000));
  EXPECT_THAT(second, IsEmpty());

  // A zero delay never ticks, yet the timer stays running until stopped.
  auto idle = std::make_shared<RepeatingTimer>(queue_);
  idle->Start(FROM_HERE, base::TimeDelta(), Record(&second));
  // `idle` counts as running after the zero-delay Start, so this Start is dropped and nothing ever
  // ticks.
  idle->Start(FROM_HERE, Seconds(1), Record(&second));
  runner_.FastForwardBy(Seconds(3));
  EXPECT_THAT(second, IsEmpty());
}

TEST_F(RepeatingTimerTest, StopThenStartWithinAnIntervalRunsOnlyTheNewChain) {
  std::vector<int64_t> old_chain, new_chain;
  timer_->Start(FROM_HERE, Seconds(2), Record(&old_chain));
  runner_.FastForwardBy(Seconds(1));
  timer_->Stop();
  // This Start bumps the generation, so the old tick due at 2 s is dropped and posts nothing more;
  // the new chain, started at 1 s with a 3 s delay, ticks at 4, 7 and 10 s.
  timer_->Start(FROM_HERE, Seconds(3), Record(&new_chain));
  runner_.FastForwardBy(Seconds(9));
  EXPECT_THAT(old_chain, IsEmpty());
  EXPECT_THAT(new_chain, ElementsAre(4000, 7000, 10000));
  EXPECT_EQ(runner_.GetPendingTaskCount(), 1u);  // the new chain's next tick only
}

TEST_F(RepeatingTimerTest, StopEndsTheChainAtItsPendingTick) {
  std::vector<int64_t> runs;
  timer_->Start(FROM_HERE, Seconds(2), Record(&runs));
  runner_.FastForwardBy(Seconds(3));
  // The tick at 2 s already posted the one for 4 s; that tick finds the timer stopped and posts
  // nothing, so no task is left pending.
  timer_->Stop();
  runner_.FastForwardBy(Seconds(10));
  EXPECT_THAT(runs, ElementsAre(2000));
  EXPECT_EQ(runner_.GetPendingTaskCount(), 0u);
}

TEST_F(RepeatingTimerTest, TaskMayStopOrReleaseItsOwnTimer) {
  enum class Action { kStop, kRelease };
  for (Action action : {Action::kStop, Action::kRelease}) {
    SCOPED_TRACE(static_cast<int>(action));
    auto timer = std::make_shared<RepeatingTimer>(queue_);
    int runs = 0;
    timer->Start(FROM_HERE, Seconds(1),
                 base::BindRepeating(
                     [](std::shared_ptr<RepeatingTimer>* timer, Action action, int* runs) {
                       ++*runs;
                       if (action == Action::kStop)
                         (*timer)->Stop();
                       else
                         timer->reset();  // the last owner
                     },
                     &timer, action, &runs));
    runner_.FastForwardBy(Seconds(5));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(runner_.GetPendingTaskCount(), 0u);
  }
}

TEST_F(RepeatingTimerTest, ReleasedBetweenTicksRunsNothingAndFreesTheTask) {
  std::vector<int64_t> runs;
  auto bound = std::make_shared<int>(0);
  std::weak_ptr<int> watch = bound;
  timer_->Start(FROM_HERE, Seconds(2),
                base::BindRepeating([](std::shared_ptr<int> n) { ++*n; }, std::move(bound)));
  runner_.FastForwardBy(Seconds(3));
  ASSERT_EQ(*watch.lock(), 1);
  // Dropping the timer destroys the task it held, and with it the only other reference to `bound`.
  timer_.reset();
  EXPECT_TRUE(watch.expired());
  runner_.FastForwardBy(Seconds(10));  // the pending tick finds no timer
  EXPECT_EQ(runner_.GetPendingTaskCount(), 0u);
}

TEST_F(RepeatingTimerTest, StartAndStopFromAnotherThread) {
  std::vector<int64_t> runs;
  // Off the queue, Start posts its work, which reaches the queue when the runner next runs at 0 s;
  // ticks follow at 2 and 4 s, and the tick at 6 s finds the timer stopped.
  std::thread([&] { timer_->Start(FROM_HERE, Seconds(2), Record(&runs)); }).join();
  runner_.FastForwardBy(Seconds(5));  // the start reaches the queue at 0 s
  std::thread([&] { timer_->Stop(); }).join();
  runner_.FastForwardBy(Seconds(5));
  EXPECT_THAT(runs, ElementsAre(2000, 4000));
}

TEST(RepeatingTimerDeathTest, StartingATimerNotOwnedBySharedPtrEndsTheProcess) {
  // The threadsafe style runs the death test in a newly started process, which copes with threads
  // the parent may hold.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::test::VirtualTimeTaskRunner runner;
  // A timer on the stack has no owning shared_ptr, so the weak_from_this() check in Start fails.
  RepeatingTimer unowned(std::make_shared<test::VirtualTimeDispatchQueue>(runner));
  EXPECT_DEATH(unowned.Start(FROM_HERE, Seconds(1), base::BindRepeating([] {})), "Check failed");
}

}  // namespace
}  // namespace tamrel
