/*
 * Drives OneShotTimer and RepeatingTimer on a virtual-time runner whose FastForwardBy runs the
 * tasks that fall due, so delays are checked to the millisecond without waiting.
 */
#include "platform/base/timer/timer.h"

#include <memory>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "testing/base/virtual_time_task_runner.h"

namespace base {
namespace {

class TimerTest : public testing::Test {
 protected:
  test::VirtualTimeTaskRunner env_;
  int runs_ = 0;
  RepeatingClosure CountRun() {
    // Counts through a pointer to runs_, which outlives every timer in a test.
    return BindRepeating([](int* runs) { ++*runs; }, &runs_);
  }
};

TEST_F(TimerTest, OneShotRunsOnceAfterItsDelay) {
  OneShotTimer timer;
  timer.Start(FROM_HERE, TimeDelta::FromSeconds(2), CountRun());
  // 1999 ms is one short of the 2 s delay.
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1999));
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(timer.IsRunning());
  env_.FastForwardBy(TimeDelta::FromSeconds(30));
  EXPECT_EQ(runs_, 1);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, RestartReplacesThePendingRunAndStopCancelsIt) {
  OneShotTimer timer;
  timer.Start(FROM_HERE, TimeDelta::FromSeconds(1), BindOnce([] { ADD_FAILURE(); }));
  env_.FastForwardBy(TimeDelta::FromMilliseconds(900));
  // The restart at 900 ms drops the first task and measures a fresh second, so the run lands at
  // 1900 ms, after the next 900 and 100 ms steps.
  timer.Start(FROM_HERE, TimeDelta::FromSeconds(1), CountRun());
  env_.FastForwardBy(TimeDelta::FromMilliseconds(900));
  EXPECT_EQ(runs_, 0);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(runs_, 1);

  timer.Start(FROM_HERE, TimeDelta::FromSeconds(1), CountRun());
  timer.Stop();
  env_.FastForwardBy(TimeDelta::FromSeconds(5));
  EXPECT_EQ(runs_, 1);
}

TEST_F(TimerTest, RepeatingRunsEveryIntervalUntilStopped) {
  RepeatingTimer timer;
  timer.Start(FROM_HERE, TimeDelta::FromSeconds(2), CountRun());
  env_.FastForwardBy(TimeDelta::FromSeconds(30));
  // A 2 s interval over 30 s gives 30 / 2 = 15 runs, the first one delay after Start.
  EXPECT_EQ(runs_, 15);
  timer.Stop();
  env_.FastForwardBy(TimeDelta::FromSeconds(30));
  EXPECT_EQ(runs_, 15);
  // Reset reuses the 2 s delay and the counting task, so 4 s adds two runs: 15 + 2 = 17.
  timer.Reset();
  env_.FastForwardBy(TimeDelta::FromSeconds(4));
  EXPECT_EQ(runs_, 17);
}

TEST_F(TimerTest, TimerMayDestroyItselfInItsOwnTask) {
  auto repeating = std::make_unique<RepeatingTimer>();
  repeating->Start(FROM_HERE, TimeDelta::FromSeconds(1),
                   BindRepeating(
                       [](std::unique_ptr<RepeatingTimer>* timer, int* runs) {
                         ++*runs;
                         timer->reset();
                       },
                       &repeating, &runs_));
  auto one_shot = std::make_unique<OneShotTimer>();
  one_shot->Start(FROM_HERE, TimeDelta::FromSeconds(1),
                  BindOnce([](std::unique_ptr<OneShotTimer>* timer) { timer->reset(); },
                           &one_shot));
  env_.FastForwardBy(TimeDelta::FromSeconds(10));
  // Only the repeating task counts; it ran once because destroying the timer cancelled its next
  // post.
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(repeating, nullptr);
  EXPECT_EQ(one_shot, nullptr);
}

TEST_F(TimerTest, RepeatingTimerStoppedInItsTaskDoesNotRunAgain) {
  RepeatingTimer timer;
  timer.Start(FROM_HERE, TimeDelta::FromSeconds(1),
              BindRepeating(
                  [](RepeatingTimer* timer, int* runs) {
                    // The stop on the third run cancels the run that RunUserTask had already
                    // posted.
                    if (++*runs == 3)
                      timer->Stop();
                  },
                  &timer, &runs_));
  env_.FastForwardBy(TimeDelta::FromSeconds(10));
  EXPECT_EQ(runs_, 3);
}

}  // namespace
}  // namespace base
