/*
 * Drives a StatusCenterDataProcessingTimer on a virtual-time queue and checks the exact order and
 * timing of listener calls through a shared text log. Each call appends an entry such as
 * "b:P300@500": the name, then P for processing or D for processed, then the interval, then
 * virtual milliseconds elapsed. The tests cover interval rounding and deduplication, the timer
 * stopping and restarting from tick 0, gone listeners, and listeners that change the list from
 * inside their own call.
 */
#include "tamrel_base/statistics/status_center_data_processing_timer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr base::TimeDelta Ms(int64_t ms) {
  return base::TimeDelta::FromMilliseconds(ms);
}

// Notes "<name>:<P|D>@<ms since the test began>" for every call into `log`.
class RecordingListener : public StatusProcessingListener {
 public:
  RecordingListener(std::string name,
                    std::vector<std::string>* log,
                    base::test::VirtualTimeTaskRunner* runner)
      : name_(std::move(name)), log_(log), runner_(runner), start_(runner->NowTicks()) {}

  void OnStatusProcessing(uint32_t interval_ms) override {
    Note("P", interval_ms);
    if (on_processing)
      on_processing();
  }
  void OnStatusProcessed(uint32_t interval_ms) override { Note("D", interval_ms); }

  std::function<void()> on_processing;

 private:
  void Note(const char* what, uint32_t interval_ms) {
    // Elapsed time is measured from the listener's construction, which in these tests is the start
    // of the test.
    log_->push_back(name_ + ":" + what + std::to_string(interval_ms) + "@" +
                    std::to_string((runner_->NowTicks() - start_).InMilliseconds()));
  }

  const std::string name_;
  std::vector<std::string>* const log_;
  base::test::VirtualTimeTaskRunner* const runner_;
  const base::TimeTicks start_;
};

class StatusCenterDataProcessingTimerTest : public testing::Test {
 protected:
  std::shared_ptr<RecordingListener> MakeListener(const std::string& name) {
    return std::make_shared<RecordingListener>(name, &log_, &runner_);
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::vector<std::string> log_;
  // Declared after runner_ and log_, so it is destroyed first, and its destructor stops the timer
  // while the virtual-time runner still exists.
  StatusCenterDataProcessingTimer timer_{std::make_shared<test::VirtualTimeDispatchQueue>(runner_)};
};

TEST_F(StatusCenterDataProcessingTimerTest, CallsListenersAtTheirIntervalsProcessingFirst) {
  auto a = MakeListener("a");
  auto b = MakeListener("b");
  timer_.AddListener(a, 2000);
  timer_.AddListener(b, 1000);
  timer_.AddListener(a, 2000);  // registered once
  // Entries tick in the order a2000, b1000, b300. The 300 ms interval is under one tick, so that
  // entry runs on every tick, while b at 1000 ms runs only on even ticks.
  timer_.AddListener(b, 300);   // below one tick: every tick

  runner_.FastForwardBy(Ms(1999));
  EXPECT_THAT(log_, ElementsAre("b:P300@500", "b:D300@500",                                    //
                                "b:P1000@1000", "b:P300@1000", "b:D1000@1000", "b:D300@1000",  //
                                "b:P300@1500", "b:D300@1500"));
  log_.clear();
  // Tick 4, at 2000 ms, is the first tick on which a is due. All three entries run processing
  // before any of them runs processed.
  runner_.FastForwardBy(Ms(1));
  EXPECT_THAT(log_, ElementsAre("a:P2000@2000", "b:P1000@2000", "b:P300@2000",  //
                                "a:D2000@2000", "b:D1000@2000", "b:D300@2000"));
  EXPECT_EQ(timer_.tick_count(), 4u);
}

TEST_F(StatusCenterDataProcessingTimerTest, LastRemovalStopsTheTimerAndAFreshOneStartsAtTickZero) {
  auto a = MakeListener("a");
  timer_.AddListener(a, 2000);
  runner_.FastForwardBy(Ms(3000));
  EXPECT_THAT(log_, ElementsAre("a:P2000@2000", "a:D2000@2000"));
  EXPECT_EQ(timer_.tick_count(), 6u);

  timer_.RemoveListener(a.get());
  // Removing the only listener resets the count at once, without waiting for a tick.
  EXPECT_EQ(timer_.tick_count(), 0u);
  log_.clear();
  runner_.FastForwardBy(Ms(10000));
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_EQ(timer_.tick_count(), 0u);

  timer_.AddListener(a, 2000);
  runner_.FastForwardBy(Ms(1999));
  EXPECT_THAT(log_, IsEmpty());
  runner_.FastForwardBy(Ms(1));
  // 3000 + 10000 + 2000 ms: the fresh timer, started at 13000, counts from tick 1 again, so a's
  // 2000 ms interval comes 4 ticks later.
  EXPECT_THAT(log_, ElementsAre("a:P2000@15000", "a:D2000@15000"));
}

TEST_F(StatusCenterDataProcessingTimerTest, GoneListenersAreSkippedThenDropped) {
  auto a = MakeListener("a");
  auto b = MakeListener("b");
  timer_.AddListener(std::weak_ptr<StatusProcessingListener>(), 500);  // ignored
  timer_.AddListener(a, 500);
  timer_.AddListener(b, 500);
  // b is gone now but stays in the list until the next RemoveListener.
  b.reset();
  runner_.FastForwardBy(Ms(500));
  EXPECT_THAT(log_, ElementsAre("a:P500@500", "a:D500@500"));

  // Removing a drops the gone b as well, so the list is empty and the timer stops.
  timer_.RemoveListener(a.get());
  EXPECT_EQ(timer_.tick_count(), 0u);
  runner_.FastForwardBy(Ms(1000));
  EXPECT_EQ(timer_.tick_count(), 0u);
  // A null listener returns at once and changes nothing.
  timer_.RemoveListener(nullptr);
}

TEST_F(StatusCenterDataProcessingTimerTest, ListenerMayRemoveItselfAndAddOthersDuringItsCall) {
  auto a = MakeListener("a");
  auto b = MakeListener("b");
  a->on_processing = [&] {
    timer_.RemoveListener(a.get());
    timer_.AddListener(b, 500);
  };
  timer_.AddListener(a, 500);
  timer_.AddListener(a, 1000);  // a second entry for another interval
  // The 1000 ms entry of a is not due on tick 1 and is removed before tick 2, so a never logs at
  // 1000.
  runner_.FastForwardBy(Ms(1000));
  // a's second call still comes: tick 1 runs from its copy of the list. Its
  // removal emptied the list and stopped the timer; adding b started a fresh
  // one, which ticks 500 ms later.
  EXPECT_THAT(log_, ElementsAre("a:P500@500", "a:D500@500", "b:P500@1000", "b:D500@1000"));
}

}  // namespace
}  // namespace tamrel
