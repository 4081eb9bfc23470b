/*
 * Tests AudioIOStatistics, DeviceHealthMonitor and IoWorkingStatusPrinter under a virtual clock.
 * IoStatisticsTest moves the clock in steps and drains the main queue after each, so the health
 * monitors' timer ticks run in order. It also keeps a process-wide total of time advanced, so each
 * test's clock starts beyond the last. IoWorkingStatusPrinterTest adds a virtual-time runner on
 * the test thread, where printers started here post their windows, and captures the log to count
 * status lines. Each monitor or printer a test starts is stopped before it ends.
 */
#include "audio/engine2/statistics/audio_io_statistics.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using ::testing::HasSubstr;

// Counts matching lines, not occurrences within a line.
size_t CountStatisticsLines(const tamrel::test::ScopedLogSinkCapture& log,
                            const std::string& text) {
  size_t count = 0;
  for (const auto& line : log.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// The health monitors run on the process-wide processing timer, which ticks
// every 500 ms on the SDK main queue. Each test's clock starts at the real
// time, so it first moves on past the time earlier tests advanced to: the
// timer's next tick was posted under that clock.
class IoStatisticsTest : public testing::Test {
 protected:
  // The capture set is dropped from the registry and fetched anew, and the two slots tests poll
  // for presence are cleared, so an earlier test's figure cannot satisfy them.
  IoStatisticsTest() {
    clock_.Advance(AdvancedSoFar());
    AudioStatusRegistry::RemoveCaptureStatusSet();
    capture_ = AudioStatusRegistry::GetCaptureStatusSet();
    playout_ = AudioStatusRegistry::GetPlayoutStatusSet();
    capture_->preprocess_health.Clear();
    playout_->playout_process_time.Clear();
  }

  // Runs everything pending on the main queue, including a timer tick now due.
  void Settle() { ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner())); }

  // Moves the clock `total_ms` in steps of `step_ms`, letting the timer run
  // after each step and then calling `each_step`.
  void Run(int64_t total_ms, int64_t step_ms, const std::function<void()>& each_step = {}) {
    // Drains tasks posted under the current time before the clock moves.
    Settle();
    for (int64_t done = 0; done < total_ms; done += step_ms) {
      const base::TimeDelta step = base::TimeDelta::FromMilliseconds(step_ms);
      clock_.Advance(step);
      // Recorded so the next test's fixture can skip past this point.
      AdvancedSoFar() += step;
      Settle();
      if (each_step)
        each_step();
    }
  }

  // Shared by every test in the process; it only grows.
  static base::TimeDelta& AdvancedSoFar() {
    static base::TimeDelta advanced;
    return advanced;
  }

  base::test::ScopedVirtualClock clock_;
  std::shared_ptr<CaptureStatusSet> capture_;
  std::shared_ptr<PlayoutStatusSet> playout_;
};

TEST_F(IoStatisticsTest, HealthIsTheAudioDeliveredPerTwoSecondsOfWallTime) {
  auto monitor = std::make_shared<DeviceHealthMonitor>(DeviceHealthMonitor::kPreprocessor);
  monitor->Start();
  // 50 ms of audio every 100 ms: 1000 ms per 2000 ms.
  std::vector<uint32_t> reports;
  Run(10000, 100, [&] {
    // Checked and cleared before feeding in each step, so each report is counted once and reflects
    // data from earlier steps.
    if (auto value = capture_->preprocess_health.GetOptional()) {
      reports.push_back(*value);
      capture_->preprocess_health.Clear();
    }
    monitor->AddData(50);
  });
  // One report per 2 s once data flows; the first check may fall within
  // 500 ms of the first data and wait for the next.
  ASSERT_GE(reports.size(), 4u);
  ASSERT_LE(reports.size(), 5u);
  for (uint32_t value : reports)
    EXPECT_EQ(value, 1000u);
  // The monitor's own figure matches what it filed.
  EXPECT_EQ(monitor->health(), 1000);
  monitor->Stop();
}

// No AddData at all, so only stall reports of 0 may appear.
TEST_F(IoStatisticsTest, AStartedStreamWithoutDataIsReportedStalledAfterFiveSeconds) {
  auto monitor = std::make_shared<DeviceHealthMonitor>(DeviceHealthMonitor::kPreprocessor);
  Settle();
  // Measured after Settle, from the moment Start is called.
  const base::TimeTicks start = clock_.NowTicks();
  monitor->Start();
  std::vector<int64_t> report_times_ms;
  Run(12000, 100, [&] {
    if (auto value = capture_->preprocess_health.GetOptional()) {
      EXPECT_EQ(*value, 0u);
      report_times_ms.push_back((clock_.NowTicks() - start).InMilliseconds());
      capture_->preprocess_health.Clear();
    }
  });
  ASSERT_GE(report_times_ms.size(), 3u);
  // Nothing up to 5000 ms; then the next check, and one every 2 s.
  EXPECT_GT(report_times_ms[0], 5000);
  EXPECT_LE(report_times_ms[0], 7000);
  for (size_t i = 1; i < report_times_ms.size(); ++i)
    EXPECT_EQ(report_times_ms[i] - report_times_ms[i - 1], 2000);
  monitor->Stop();
}

TEST_F(IoStatisticsTest, MonitorStartAndStopAreIdempotent) {
  tamrel::test::ScopedLogSinkCapture log;
  auto monitor = std::make_shared<DeviceHealthMonitor>(DeviceHealthMonitor::kPreprocessor);
  monitor->Start();
  monitor->AddData(400);
  monitor->Start();  // keeps the data
  Run(3000, 100, [&] { monitor->AddData(100); });
  // The steady feed alone comes to about 2000 per two seconds, so a figure above it shows the 400
  // ms fed before the second Start was kept.
  EXPECT_GT(monitor->health(), 2000);
  // Only the first Start logs.
  EXPECT_EQ(CountStatisticsLines(log, "Start preprocessor health monitoring."), 1u);

  monitor->Stop();
  monitor->Stop();
  EXPECT_EQ(CountStatisticsLines(log, "Stop preprocessor health monitoring."), 1u);
  // A stopped monitor reads as kHealthyFigure.
  EXPECT_EQ(monitor->health(), DeviceHealthMonitor::kHealthyFigure);
  // Stopped: data is ignored and nothing is reported.
  capture_->preprocess_health.Clear();
  // 8 s is past the 5 s stall limit, so a running monitor would have filed a 0.
  Run(8000, 500, [&] { monitor->AddData(100); });
  EXPECT_FALSE(capture_->preprocess_health.GetOptional().has_value());
}

TEST_F(IoStatisticsTest, EachIoTypeFeedsItsOwnMonitorsAndTypeThreeNothing) {
  tamrel::test::ScopedLogSinkCapture log;
  AudioIOStatistics statistics;
  // Type 3 matches no branch: no log lines and no monitor starts.
  statistics.Start(3);
  statistics.AddData(3, 20);
  statistics.Stop(3);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_FALSE(statistics.capture_monitor()->started());
  EXPECT_FALSE(statistics.playout_monitor()->started());
  EXPECT_FALSE(statistics.preprocess_monitor()->started());

  // Capture brings the preprocessor monitor with it; playout stays off.
  statistics.Start(0);
  EXPECT_TRUE(statistics.capture_monitor()->started());
  EXPECT_TRUE(statistics.preprocess_monitor()->started());
  EXPECT_FALSE(statistics.playout_monitor()->started());
  EXPECT_EQ(CountStatisticsLines(log, "Start kCapture io working status printer."), 1u);
  statistics.Start(2);
  EXPECT_TRUE(statistics.playout_monitor()->started());
  EXPECT_EQ(CountStatisticsLines(log, "Start kPlayout io working status printer."), 1u);

  // Every 20 ms: 20 ms captured, 10 ms processed, 5 ms played.
  Run(6000, 20, [&] {
    statistics.AddData(0, 20);
    statistics.AddData(1, 10);
    statistics.AddData(2, 5);
    // Type 3 data, even in large amounts, reaches no monitor.
    statistics.AddData(3, 1000);
  });
  // Per 2000 ms there are 100 steps: 100 × 20 = 2000, 100 × 10 = 1000 and 100 × 5 = 500.
  EXPECT_EQ(statistics.capture_monitor()->health(), 2000);
  EXPECT_EQ(statistics.preprocess_monitor()->health(), 1000);
  EXPECT_EQ(statistics.playout_monitor()->health(), 500);
  // The monitored slots: a mean per period, or the last figure.
  Run(4000, 20, [&] {
    statistics.AddData(0, 20);
    statistics.AddData(1, 10);
    statistics.AddData(2, 5);
  });
  // After a further 4 s the filed slots hold the same figures.
  EXPECT_EQ(capture_->capture_health.GetValue(), 2000u);
  EXPECT_EQ(capture_->preprocess_health.GetValue(), 1000u);
  EXPECT_EQ(playout_->playout_health.GetValue(), 500u);

  // Stopping playout leaves capture running; stopping capture stops both capture monitors and logs
  // each stop once.
  statistics.Stop(2);
  EXPECT_FALSE(statistics.playout_monitor()->started());
  EXPECT_TRUE(statistics.capture_monitor()->started());
  statistics.Stop(0);
  EXPECT_FALSE(statistics.capture_monitor()->started());
  EXPECT_FALSE(statistics.preprocess_monitor()->started());
  EXPECT_EQ(CountStatisticsLines(log, "Stop kCapture io working status printer."), 1u);
  EXPECT_EQ(CountStatisticsLines(log, "Stop capture health monitoring."), 1u);
  EXPECT_EQ(CountStatisticsLines(log, "Stop preprocessor health monitoring."), 1u);
}

TEST_F(IoStatisticsTest, PlayoutProcessTimeIsFiledPerTwoSecondsPlayedAndDroppedAtCaptureStop) {
  AudioIOStatistics statistics;
  statistics.AddPlayoutProcessTime(3, 1000.0f);
  statistics.AddPlayoutProcessTime(3, 1000.0f);  // exactly 2000: not yet
  EXPECT_FALSE(playout_->playout_process_time.GetOptional().has_value());
  statistics.AddPlayoutProcessTime(4, 10.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 10u);
  // 10 ms of played audio carried over: 1990 more reach 2000, 1991 pass it.
  statistics.AddPlayoutProcessTime(6, 1990.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 10u);
  // Played reaches 2001, so it files 6 + 1 = 7 and carries 1 ms.
  statistics.AddPlayoutProcessTime(1, 1.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 7u);

  // Stopping capture discards a partial period: afterwards it takes a whole
  // 2000 ms again, and only the new processing time counts.
  statistics.AddPlayoutProcessTime(50, 1500.0f);
  // Flags a reset: the 1501 ms played and 50 ms gathered before are dropped on the next call.
  statistics.Stop(0);
  statistics.AddPlayoutProcessTime(2, 1000.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 7u);
  statistics.AddPlayoutProcessTime(2, 1000.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 7u);
  // 2000 + 20 passes the period, so 2 + 2 + 2 = 6 is filed, carrying 20.
  statistics.AddPlayoutProcessTime(2, 20.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 6u);

  // Stopping playout keeps it.
  statistics.AddPlayoutProcessTime(9, 1980.0f);  // 20 carried: 2000, not yet
  // A playout Stop raises no flag, so the 9 ms stay and the next 1 ms brings 10.
  statistics.Stop(2);
  statistics.AddPlayoutProcessTime(1, 1.0f);
  EXPECT_EQ(playout_->playout_process_time.GetValue(), 10u);
}

// Printers run their 40 s windows on the starting thread's runner: here the
// test thread's virtual-time runner.
class IoWorkingStatusPrinterTest : public IoStatisticsTest {
 protected:
  // Each AddData call counts as one callback of `ms` milliseconds.
  void Feed(IoWorkingStatusPrinter& printer, int callbacks, int32_t ms) {
    for (int i = 0; i < callbacks; ++i)
      printer.AddData(ms);
  }
  size_t StatusLines() const { return CountStatisticsLines(log_, " ms data, callback count is "); }
  // Not log_.last(): the thread watchdog may report the clock's jump after it.
  std::string LastStatusLine() const {
    const auto lines = log_.LinesContaining(" ms data, callback count is ");
    return lines.empty() ? std::string() : lines.back().text;
  }
  // Advances virtual time and records it for later fixtures, as Run does.
  void Forward(base::TimeDelta delta) {
    runner_.FastForwardBy(delta);
    AdvancedSoFar() += delta;
  }

  // Bound to the fixture's clock; as the test thread's runner it receives the windows posted by
  // printers started here.
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  tamrel::test::ScopedLogSinkCapture log_;
};

TEST_F(IoWorkingStatusPrinterTest, PrintsAWindowOnlyWhenItDiffersByMoreThanTenPercent) {
  auto printer = std::make_shared<IoWorkingStatusPrinter>(IoWorkingStatusPrinter::kCapture);
  printer->Start();
  AudioIODeviceInfo device;
  device.source = kAudioIOSourceRecorder;
  device.device.name = "USB Mic";
  device.device.id = "42";
  printer->SetDevice(device);

  // 4000 callbacks of 10 ms give 40000 ms of data in the first 40 s window.
  Feed(*printer, 4000, 10);
  Forward(base::TimeDelta::FromMilliseconds(39999));
  EXPECT_EQ(StatusLines(), 0u);
  // The window ends exactly at 40000 ms.
  Forward(base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(StatusLines(), 1u);
  EXPECT_THAT(LastStatusLine(),
              HasSubstr("Recorder device name: USB Mic, device id: 42 Within 40000 ms, 0 produced "
                        "40000 ms data, callback count is 4000, average io duration is 10 ms."));

  struct Window {
    int callbacks;
    int32_t ms;
    bool new_device;
    bool printed;
  };
  // Rows are consecutive windows; for example, 3500 × 12 = 42000 ms against 35000 ms the window
  // before is +20 %.
  const Window kWindows[] = {
      {4000, 10, false, false},  // the same
      {4400, 10, false, false},  // +10 %: not more
      {4000, 10, false, false},  // -9 %
      {3500, 10, false, true},   // -12.5 % callbacks and audio
      {3500, 12, false, true},   // +20 % audio and average
      {3500, 12, true, true},    // unchanged, but a new device
      {3500, 12, false, false},
  };
  // The first window's line.
  size_t expected_lines = 1;
  for (const Window& window : kWindows) {
    SCOPED_TRACE(testing::Message() << window.callbacks << " x " << window.ms);
    if (window.new_device)
      printer->SetDevice(device);
    Feed(*printer, window.callbacks, window.ms);
    // One window per row.
    Forward(IoWorkingStatusPrinter::kWindow);
    expected_lines += window.printed;
    EXPECT_EQ(StatusLines(), expected_lines);
  }
  // Other threads of the process may log meanwhile (a slow-task warning of a
  // task that straddled the clock's jump): the last window's own line.
  const auto windows = log_.LinesContaining("Within 40000 ms, ");
  ASSERT_FALSE(windows.empty());
  // The last window printed is the new-device row, 3500 callbacks of 12 ms.
  EXPECT_THAT(windows.back().text, HasSubstr("Within 40000 ms, 0 produced 42000 ms data, callback "
                                             "count is 3500, average io duration is 12 ms."));
  printer->Stop();
}

TEST_F(IoWorkingStatusPrinterTest, StopCancelsThePendingWindowAndStartBeginsAFreshOne) {
  auto printer = std::make_shared<IoWorkingStatusPrinter>(IoWorkingStatusPrinter::kPlayout);
  printer->Start();
  Feed(*printer, 100, 20);
  // Halfway through the window.
  Forward(base::TimeDelta::FromSeconds(20));
  printer->Stop();
  EXPECT_EQ(CountStatisticsLines(log_, "Stop kPlayout io working status printer."), 1u);
  // Far past when the cancelled window would have ended.
  Forward(base::TimeDelta::FromSeconds(100));
  EXPECT_EQ(StatusLines(), 0u);

  printer->Start();
  // 3 × 20 = 60 ms; the `1` in the line is the printer's number for playout.
  Feed(*printer, 3, 20);
  Forward(base::TimeDelta::FromSeconds(40));
  ASSERT_EQ(StatusLines(), 1u);
  // No device known: the line starts at the window.
  EXPECT_THAT(LastStatusLine(), HasSubstr(" Within 40000 ms, 1 produced 60 ms data, callback count "
                                     "is 3, average io duration is 20 ms."));
  EXPECT_THAT(LastStatusLine(), ::testing::Not(HasSubstr("device name")));
  printer->Stop();
}

TEST_F(IoWorkingStatusPrinterTest, APrinterStartedOnAThreadWithoutATaskRunnerNeverPrints) {
  auto printer = std::make_shared<IoWorkingStatusPrinter>(IoWorkingStatusPrinter::kCapture);
  // A plain std::thread has no task runner, so no window is scheduled, though Start still logs.
  std::thread([&] { printer->Start(); }).join();
  Feed(*printer, 100, 10);
  Forward(base::TimeDelta::FromSeconds(200));
  EXPECT_EQ(StatusLines(), 0u);
  EXPECT_EQ(CountStatisticsLines(log_, "Start kCapture io working status printer."), 1u);
  std::thread([&] { printer->Stop(); }).join();
}

TEST_F(IoWorkingStatusPrinterTest, TheDeviceStartedReachesThePrinterOfItsSide) {
  AudioIOStatistics statistics;
  statistics.Start(0);
  statistics.Start(2);
  AudioIODeviceInfo recorder;
  recorder.source = kAudioIOSourceRecorder;
  recorder.device.name = "Mic";
  AudioIODeviceInfo player;
  player.source = kAudioIOSourcePlayer;
  player.device.name = "Speakers";
  AudioIODeviceInfo loopback;
  loopback.source = kAudioIOSourceLoopbackRecorder;
  loopback.device.name = "Loop";
  statistics.OnDeviceStarted(recorder);
  statistics.OnDeviceStarted(player);
  // Loopback is neither recorder nor player and reaches no printer.
  statistics.OnDeviceStarted(loopback);
  statistics.AddData(0, 10);
  statistics.AddData(2, 10);
  Forward(IoWorkingStatusPrinter::kWindow);
  // The id is empty, hence the double space before the window.
  EXPECT_EQ(CountStatisticsLines(log_, "device name: Mic, device id:  Within 40000 ms, 0 "), 1u);
  EXPECT_EQ(CountStatisticsLines(log_, "device name: Speakers, device id:  Within 40000 ms, 1 "),
            1u);
  EXPECT_EQ(CountStatisticsLines(log_, "Loop"), 0u);
  statistics.Stop(0);
  statistics.Stop(2);
}

// The printer numbers types as 0 capture and 1 playout, unlike AudioIOStatistics, where playout is
// 2.
TEST(IoWorkingStatusPrinterNames, NamesIoTypes) {
  EXPECT_EQ(IoWorkingStatusPrinter::IOTypeToString(0), "kCapture");
  EXPECT_EQ(IoWorkingStatusPrinter::IOTypeToString(1), "kPlayout");
  EXPECT_EQ(IoWorkingStatusPrinter::IOTypeToString(2), "kPublish");
  EXPECT_EQ(IoWorkingStatusPrinter::IOTypeToString(3), "kLoopback");
  EXPECT_EQ(IoWorkingStatusPrinter::IOTypeToString(7), "IOType::UN_DEF(7)");
  // DeviceHealthMonitor names 2 as preprocessor and falls back to unknown.
  EXPECT_STREQ(DeviceHealthMonitor::TypeName(2), "preprocessor");
  EXPECT_STREQ(DeviceHealthMonitor::TypeName(5), "unknown");
}

// Three audio threads feed without pause while a control thread restarts playout, a render thread
// adds process time and the test thread drives the timer. The test passes if all finish and a
// process time was filed.
TEST_F(IoStatisticsTest, AudioThreadsFeedWhileTheTimerChecks) {
  AudioIOStatistics statistics;
  statistics.Start(0);
  statistics.Start(2);
  std::atomic<bool> done{false};
  std::vector<std::thread> feeders;
  for (int32_t io_type : {0, 1, 2}) {
    feeders.emplace_back([&, io_type] {
      while (!done.load())
        statistics.AddData(io_type, 10);
    });
  }
  std::thread control([&] {
    AudioIODeviceInfo device;
    device.source = kAudioIOSourcePlayer;
    // Bounded to 200 rounds, and ends early once `done` is set.
    for (int i = 0; i < 200 && !done.load(); ++i) {
      statistics.OnDeviceStarted(device);
      statistics.Stop(2);
      statistics.Start(2);
    }
  });
  std::thread render([&] {
    // 20000 × 10 ms = 200000 ms played, far over one 2000 ms period, and playout Stops raise no
    // reset, so a figure must be filed.
    for (int i = 0; i < 20000; ++i)
      statistics.AddPlayoutProcessTime(1, 10.0f);
  });
  Run(6000, 250);
  // Ends the feeders and the control loop; the render thread ends on its own count.
  done = true;
  for (auto& thread : feeders)
    thread.join();
  control.join();
  render.join();
  statistics.Stop(0);
  statistics.Stop(2);
  // Checked only after every thread has joined.
  EXPECT_TRUE(playout_->playout_process_time.GetOptional().has_value());
}

}  // namespace
}  // namespace tamrel::audio
