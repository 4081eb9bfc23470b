/*
 * Tests the reporting gate, the load and ANR thresholds and the kind names. Check is called
 * directly on a virtual clock with a null watchdog queue, since Start is never called. The CPU
 * reading comes from the fixture's cpu_ field, and the listener records every raise and recovery
 * in order.
 */
#include "tamrel_base/statistics/thread_watchdog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

class WatchdogListener final : public ThreadExceptionListener {
 public:
  struct Event {
    uint8_t kind;
    bool raised;
    uint32_t value;
    int line;
  };
  void OnThreadException(uint8_t kind, DispatchQueue*,
                         const ThreadExceptionRecord& record) override {
    events.push_back({kind, true, record.value, record.location.line_number()});
  }
  void OnThreadExceptionRecovered(uint8_t kind, DispatchQueue*) override {
    // Recoveries carry no record, so value 0 and line -1 mark them.
    events.push_back({kind, false, 0, -1});
  }
  std::vector<Event> events;

  std::vector<Event> Of(uint8_t kind) const {
    std::vector<Event> out;
    for (const Event& event : events) {
      if (event.kind == kind)
        out.push_back(event);
    }
    return out;
  }
};

// Checks are called directly, 2 s apart on the virtual clock.
class ThreadWatchdogTest : public testing::Test {
 protected:
  ThreadWatchdogTest() {
    // The callback reads cpu_ through a pointer, so changing the field changes the next check's
    // reading.
    watchdog_->SetCpuUsageSourceForTesting(
        base::BindRepeating([](const float* cpu) { return *cpu; }, &cpu_));
  }
  void Advance(int64_t ms) { clock_.Advance(base::TimeDelta::FromMilliseconds(ms)); }
  void CheckAfter(int64_t ms) {
    Advance(ms);
    watchdog_->Check();
  }
  // Four regular, calm checks: from now on changes are reported.
  void OpenGate() {
    // The first check only sets the time and the next three are regular. The CPU has been calm
    // since the second check, so the fourth opens the gate.
    for (int i = 0; i < 4; ++i)
      CheckAfter(2000);
  }
  void Busy(int64_t ms) {
    statistics_->RecordTaskStart(base::Location("busy.cc", 1, nullptr),
                                 base::TimeTicks::NowInMilliseconds());
    Advance(ms);
    statistics_->RecordTaskEnd();
  }

  base::test::ScopedVirtualClock clock_;
  float cpu_ = 0.2f;
  WatchdogListener listener_;
  std::shared_ptr<ThreadStatistics> statistics_ = std::make_shared<ThreadStatistics>();
  std::shared_ptr<ThreadWatchdog> watchdog_ =
      std::make_shared<ThreadWatchdog>(&listener_, nullptr, statistics_, WatchdogThresholds());
};

TEST_F(ThreadWatchdogTest, NothingIsReportedBeforeTheFourthRegularCalmCheck) {
  // A 400 ms pause plus a 1600 ms task keeps checks 2000 ms apart and gives a load of (160000 +
  // 1000) / 2000 = 80 at each check.
  for (int check = 1; check <= 3; ++check) {
    Advance(400);
    Busy(1600);  // load 80 at every check
    watchdog_->Check();
    EXPECT_TRUE(listener_.events.empty()) << "check " << check;
  }
  Advance(400);
  Busy(1600);
  watchdog_->Check();
  const auto load = listener_.Of(kThreadExceptionLoadRate);
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0].value, 80u);
  // The same 1600 ms task is also a long and costly window.
  EXPECT_EQ(listener_.Of(kThreadExceptionMaxTaskCost).size(), 1u);
  EXPECT_EQ(listener_.Of(kThreadExceptionAvgTaskCost).size(), 1u);
}

TEST_F(ThreadWatchdogTest, LateCheckOrBusyCpuClosesTheGate) {
  OpenGate();
  // After the late check the regular count is 0 again, so the next check is only the first of
  // three increments.
  CheckAfter(4000);  // late: the regular count starts again
  Advance(400);
  Busy(1600);
  watchdog_->Check();
  EXPECT_TRUE(listener_.events.empty());
  CheckAfter(2000);
  CheckAfter(2000);
  cpu_ = 0.95f;
  CheckAfter(2000);  // fourth regular check, but the CPU is busy
  EXPECT_TRUE(listener_.events.empty());
  cpu_ = 0.94f;
  CheckAfter(2000);
  EXPECT_TRUE(listener_.events.empty());
  Advance(400);
  Busy(1600);
  watchdog_->Check();  // two calm checks in a row: open again
  const auto load = listener_.Of(kThreadExceptionLoadRate);
  ASSERT_EQ(load.size(), 1u);
  EXPECT_TRUE(load[0].raised);
}

TEST_F(ThreadWatchdogTest, LoadRaisesAtEightyAndRecoversBelow) {
  OpenGate();
  Advance(400);
  Busy(1600);
  watchdog_->Check();
  Advance(420);
  // 1580 ms gives (158000 + 1000) / 2000 = 79, below 80, so the load kind recovers.
  Busy(1580);
  watchdog_->Check();
  const auto load = listener_.Of(kThreadExceptionLoadRate);
  ASSERT_EQ(load.size(), 2u);
  EXPECT_TRUE(load[0].raised);
  EXPECT_EQ(load[0].value, 80u);
  EXPECT_FALSE(load[1].raised);
}

TEST_F(ThreadWatchdogTest, AnrIsRaisedOnceAndRecoveredOnce) {
  OpenGate();
  statistics_->RecordTaskStart(base::Location("stuck.cc", 42, nullptr),
                               base::TimeTicks::NowInMilliseconds());
  // The 5000 ms gap also makes this check late and closes the gate.
  Advance(5000);
  watchdog_->Check();  // 5000 ms: not yet
  Advance(1);
  watchdog_->Check();
  CheckAfter(2000);
  // This is the third regular increment since the late check, so the gate reopens and the ANR is
  // raised here.
  CheckAfter(2000);
  // At that check the stuck task's running cost also raises load and both cost kinds, so events
  // are filtered by kind.
  const auto anr = listener_.Of(kThreadExceptionAnr);
  ASSERT_EQ(anr.size(), 1u);
  EXPECT_TRUE(anr[0].raised);
  EXPECT_EQ(anr[0].value, 0u);
  EXPECT_EQ(anr[0].line, 42);
  statistics_->RecordTaskEnd();
  listener_.events.clear();
  // With no running task the ANR state is false, so the raised kind recovers here; the next check
  // changes nothing.
  CheckAfter(2000);
  CheckAfter(2000);
  const auto recovered = listener_.Of(kThreadExceptionAnr);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_FALSE(recovered[0].raised);
}

TEST(ThreadExceptionKindNameTest, NamesEveryKind) {
  EXPECT_STREQ(ThreadExceptionKindName(kThreadExceptionAnr), "Anr");
  EXPECT_STREQ(ThreadExceptionKindName(kThreadExceptionLoadRate), "Load rate overload");
  EXPECT_STREQ(ThreadExceptionKindName(kThreadExceptionMaxTaskCost), "Max task cost");
  // 3 is not a single kind's bit, so it maps to Unknown.
  EXPECT_STREQ(ThreadExceptionKindName(3), "Unknown");
}

}  // namespace
}  // namespace tamrel
