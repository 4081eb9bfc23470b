#include "tamrel_base/statistics/thread_statistics.h"

#include <gtest/gtest.h>

#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

class ThreadStatisticsTest : public testing::Test {
 protected:
  void Advance(int64_t ms) { clock_.Advance(base::TimeDelta::FromMilliseconds(ms)); }
  int64_t Now() { return base::TimeTicks::NowInMilliseconds(); }
  // A task that waited `delay_ms` past its due time and ran `cost_ms`.
  void RunTask(int64_t delay_ms, int64_t cost_ms, int line = 0) {
    stats_.RecordTaskStart(base::Location("task.cc", line, nullptr), Now() - delay_ms);
    Advance(cost_ms);
    stats_.RecordTaskEnd();
  }

  base::test::ScopedVirtualClock clock_;
  ThreadStatistics stats_;
};

TEST_F(ThreadStatisticsTest, LoadIsTheBusyShareOfTheLastTwoSeconds) {
  EXPECT_EQ(stats_.GetLoadRate(), 0u);
  EXPECT_EQ(stats_.GetManagerStats().task_count, 0u);
  struct Case {
    int64_t busy_ms;
    uint32_t load;
  };
  const Case kCases[] = {{10, 1}, {9, 0}, {1000, 50}, {1600, 80}, {1580, 79}, {1990, 100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.busy_ms);
    Advance(5000);  // earlier tasks leave the window
    RunTask(0, c.busy_ms);
    EXPECT_EQ(stats_.GetLoadRate(), c.load);
  }
  // A task that started before the window and still runs fills it.
  Advance(5000);
  stats_.RecordTaskStart(base::Location(), Now());
  Advance(3000);
  EXPECT_EQ(stats_.GetLoadRate(), 100u);
  stats_.RecordTaskEnd();
  // Only the part inside the window counts once it has ended.
  Advance(1000);
  EXPECT_EQ(stats_.GetLoadRate(), 50u);
}

TEST_F(ThreadStatisticsTest, WindowIsCachedFor800Milliseconds) {
  RunTask(3, 20);
  Advance(1000);
  const ThreadTaskStats first = stats_.GetWatchdogStats();
  EXPECT_EQ(first.task_count, 1u);
  EXPECT_EQ(first.busy_ms, 20);
  EXPECT_EQ(first.total_delay_ms, 3);
  RunTask(0, 10);
  Advance(700);
  EXPECT_EQ(stats_.GetWatchdogStats().task_count, 1u);  // cached, not reset
  Advance(100);
  EXPECT_EQ(stats_.GetWatchdogStats().task_count, 1u);  // the new window: one task
  // The manager's window is separate and still holds both.
  EXPECT_EQ(stats_.GetManagerStats().task_count, 2u);
}

TEST_F(ThreadStatisticsTest, RunningTaskCountsNowAndAgainWithItsFullCost) {
  RunTask(0, 1);
  Advance(1000);
  stats_.GetWatchdogStats();
  stats_.RecordTaskStart(base::Location("long.cc", 7, nullptr), Now());
  Advance(1500);
  const ThreadTaskStats during = stats_.GetWatchdogStats();
  EXPECT_EQ(during.task_count, 1u);
  EXPECT_EQ(during.max_task_cost, 1500u);
  EXPECT_EQ(during.busy_ms, 1500);
  Advance(500);
  stats_.RecordTaskEnd();
  Advance(800);
  const ThreadTaskStats after = stats_.GetWatchdogStats();
  EXPECT_EQ(after.task_count, 1u);
  EXPECT_EQ(after.max_task_cost, 2000u);
  EXPECT_EQ(after.max_cost_from.line_number(), 7);
  EXPECT_EQ(after.busy_ms, 500);  // the cost inside this window
}

TEST_F(ThreadStatisticsTest, TiesKeepTheEarlierTaskAndNestedTasksAreNotMeasured) {
  RunTask(5, 30, 1);
  RunTask(5, 30, 2);
  RunTask(4, 29, 3);
  stats_.RecordTaskStart(base::Location("outer.cc", 4, nullptr), Now());
  stats_.RecordTaskStart(base::Location("inner.cc", 5, nullptr), Now() - 100);
  Advance(20);
  stats_.RecordTaskEnd();  // inner: part of the outer task
  Advance(10);
  stats_.RecordTaskEnd();
  Advance(1000);
  const ThreadTaskStats stats = stats_.GetManagerStats();
  EXPECT_EQ(stats.task_count, 4u);
  EXPECT_EQ(stats.max_task_cost, 30u);
  EXPECT_EQ(stats.max_cost_from.line_number(), 1);
  EXPECT_EQ(stats.max_task_delay, 5u);
  EXPECT_EQ(stats.max_delay_from.line_number(), 1);
  EXPECT_EQ(stats.busy_ms, 30 + 30 + 29 + 30);
}

}  // namespace
}  // namespace tamrel
