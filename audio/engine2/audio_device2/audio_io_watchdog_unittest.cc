/*
 * Drives the watchdog on the test's thread under a virtual clock, feeds int16 buffers directly,
 * and settles the SDK main queue to collect reports in a recording owner. The cases cover the
 * two-second data check and its tolerance, the three-check report and its six-second repeat, and
 * the restart key and spacing. They also cover rejected devices, frozen-level reports with their
 * throttle and their mute or volume gate, background handling, dropped reports, and a real IO
 * thread racing the tick. Cases that would carry state over build a fresh owner and watchdog.
 */
#include "audio/engine2/audio_device2/audio_io_watchdog.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/system/system_info.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

// 10 ms of 48 kHz stereo.
constexpr uint32_t kBufferBytes = 1920;

// Keeps what the watchdog reports, with whether it came on the SDK main
// queue.
class RecordingOwner : public AudioIOWatchdogObserver {
 public:
  // One callback as received; energy tells which of the two callbacks it came from.
  struct Report {
    bool energy;
    AudioIODeviceInfo device;
    bool restart_allowed;
    bool on_main_queue;
  };

  void OnAudioIOAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) override {
    // Records whether the call came on the main queue, which every report must.
    Add({false, device, restart_allowed, MainQueue()->RunsTasksInCurrentSequence()});
  }
  void OnAudioIOEnergyConstant(const AudioIODeviceInfo& device, bool restart_allowed) override {
    Add({true, device, restart_allowed, MainQueue()->RunsTasksInCurrentSequence()});
  }

  // Copies under the lock, so the test thread can read while the main queue adds reports.
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  size_t count() { return reports().size(); }

 private:
  void Add(Report report) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
  }

  std::mutex mutex_;
  std::vector<Report> reports_;
};

// The same fixed device every time, so a report can be compared with a freshly built one;
// direction is 0 only for the player.
AudioIODeviceInfo Device(int32_t source, int32_t type = kAudioDeviceTypeUsb) {
  AudioIODeviceInfo device;
  device.source = source;
  device.device.id = "42";
  device.device.name = "USB Mic";
  device.device.direction = source == kAudioIOSourcePlayer ? 0 : 1;
  device.device.type = type;
  return device;
}

// bytes/2 samples all equal to value, so each buffer has the same level and a known byte count.
std::vector<int16_t> Constant(int16_t value, uint32_t bytes = kBufferBytes) {
  return std::vector<int16_t>(bytes / 2, value);
}

// The tick runs on the test's thread under the virtual clock; reports come
// through the SDK main queue.
class AudioIOWatchdogTest : public tamrel::test::AudioEngineTest {
 protected:
  // Each test starts from an empty capture status set, so mute and volume read as their defaults.
  void SetUp() override {
    AudioEngineTest::SetUp();
    AudioStatusRegistry::RemoveCaptureStatusSet();
    owner_ = std::make_shared<RecordingOwner>();
    watchdog_ = MakeAudioIOWatchdog(owner_);
  }
  void TearDown() override {
    // The watchdog goes first and the main queue settles, so no report it posted runs into the
    // next test.
    watchdog_.reset();
    Settle();
    // Puts the app back in the foreground state for the next test.
    SystemInfo::SetAppState(0);
    ConfigCenter::GetInstance()->Remove(RestartKey(), ConfigLevel::kOverride);
    AudioStatusRegistry::RemoveCaptureStatusSet();
    AudioEngineTest::TearDown();
  }

  static std::string RestartKey() {
    return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kRestartUnhealthyDevice];
  }
  static void SetRestartKey(std::optional<int64_t> value) {
    if (value)
      ConfigCenter::GetInstance()->SetInt(RestartKey(), *value, ConfigLevel::kOverride);
    else
      ConfigCenter::GetInstance()->Remove(RestartKey(), ConfigLevel::kOverride);
  }
  // Fails the test if the main queue does not go idle.
  static void Settle() { ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner())); }

  // Runs the ticks due in the next `ms` and then the reports they posted.
  void RunMs(int64_t ms) {
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms));
    Settle();
  }
  void Feed(const std::vector<int16_t>& samples, int32_t rate = 48000, int32_t channels = 2) {
    // The byte count is twice the sample count, since the watchdog reads int16.
    watchdog_->OnAudioData(samples.data(), static_cast<uint32_t>(samples.size() * 2), rate,
                           channels);
  }
  size_t LinesWith(const std::string& text, size_t from = 0) {
    return log_.LinesContaining(text, from).size();
  }

  tamrel::test::ScopedLogSinkCapture log_;
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  std::shared_ptr<RecordingOwner> owner_;
  std::shared_ptr<AudioIOWatchdog> watchdog_;
};

TEST_F(AudioIOWatchdogTest, ChecksTheDataOfEachTwoSecondWindow) {
  struct Case {
    uint32_t bytes;  // fed at the start of each window
    int32_t rate;
    int32_t channels;
    bool reported;
    const char* line;  // logged at each check, when given
  };
  // Each window is two seconds: 384000 bytes of 48 kHz stereo are exactly 2000 ms, while 300000
  // and 500000 bytes give 1562 ms and 2604 ms, outside the 1600 to 2400 ms band. A zero rate or
  // zero channels are abnormal with no line.
  const Case kCases[] = {
      {384000, 48000, 2, false, nullptr},
      {300000, 48000, 2, true,
       "Audio total data size is under threshold: 0.2 expect is 2000, real is 1562, type is "
       "Recorder, sample rate: 48000, channels: 2"},
      {500000, 48000, 2, true,
       "Audio total data size is under threshold: 0.2 expect is 2000, real is 2604, type is "
       "Recorder, sample rate: 48000, channels: 2"},
      {0, 48000, 2, true, "no audio data, type is Recorder"},
      {384000, 0, 2, true, nullptr},
      {384000, 48000, 0, true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes " << c.rate << "/" << c.channels);
    // A new watchdog per case, so the first check is skipped again and no results carry over.
    owner_ = std::make_shared<RecordingOwner>();
    watchdog_ = MakeAudioIOWatchdog(owner_);
    const size_t from = log_.count();
    watchdog_->Start(Device(kAudioIOSourceRecorder));
    EXPECT_EQ(1u, LinesWith("[audio_log][audio-io]Start watchdog for type Recorder", from));
    // The first check (at 2 s) is skipped; those at 4, 6 and 8 s judge.
    for (int window = 0; window < 4; ++window) {
      if (c.bytes > 0)
        Feed(Constant(0, c.bytes), c.rate, c.channels);
      RunMs(2000);
    }
    EXPECT_EQ(c.reported ? 1u : 0u, owner_->count());
    // No warning line other than the expected one appears.
    EXPECT_EQ(0u, LinesWith("threshold", from) + LinesWith("no audio data", from) -
                      (c.line ? LinesWith(c.line, from) : 0));
    if (c.line) {
      // One line for each judged check, at 4, 6 and 8 s.
      EXPECT_EQ(3u, LinesWith(c.line, from));
    }
    watchdog_->Stop();
  }
}

TEST_F(AudioIOWatchdogTest, ReportsASilentDeviceAfterThreeChecksAndAgainSixSecondsLater) {
  struct Case {
    std::optional<int64_t> key;
    bool restart_allowed;
  };
  // The key's lowest bit decides: an unset key falls back to 1, and 2 counts like 0.
  for (const Case& c : {Case{std::nullopt, true}, Case{1, true}, Case{0, false}, Case{2, false},
                        Case{3, true}}) {
    SCOPED_TRACE(c.key.value_or(-1));
    SetRestartKey(c.key);
    owner_ = std::make_shared<RecordingOwner>();
    watchdog_ = MakeAudioIOWatchdog(owner_);
    const size_t from = log_.count();
    watchdog_->Start(Device(kAudioIOSourceRecorder));
    // Nothing is fed, so the checks at 4, 6 and 8 s find no data and the third makes the report at
    // exactly 8 s.
    RunMs(7999);
    EXPECT_EQ(0u, owner_->count());
    RunMs(1);
    ASSERT_EQ(1u, owner_->count());
    EXPECT_EQ(1u, LinesWith("audio io abnormal, source type: Recorderdevice name: USB Mic "
                            "device id: 42",
                            from));
    EXPECT_EQ(3u, LinesWith("no audio data, type is Recorder", from));
    // The results were cleared, so the checks at 10, 12 and 14 s make the second report. It comes
    // six seconds after the first, past the restart spacing, so it gets the same decision.
    RunMs(5999);
    EXPECT_EQ(1u, owner_->count());
    RunMs(1);
    const auto reports = owner_->reports();
    ASSERT_EQ(2u, reports.size());
    for (const auto& report : reports) {
      EXPECT_FALSE(report.energy);
      EXPECT_EQ(Device(kAudioIOSourceRecorder), report.device);
      EXPECT_EQ(c.restart_allowed, report.restart_allowed);
      EXPECT_TRUE(report.on_main_queue);
    }
    watchdog_->Stop();
  }
}

TEST_F(AudioIOWatchdogTest, AllowsARestartOnlyWithTheKeyAndFiveSecondsAfterTheLastOne) {
  struct Case {
    int64_t key;
    int64_t after_ms;  // since Start, or since the last allowed restart
    bool allowed;
  };
  // The spacing counts from Start, so 4999 ms is one short; a key of 2 fails however long the
  // wait.
  const Case kCases[] = {
      {1, 4999, false}, {1, 5000, true}, {0, 5000, false}, {2, 60000, false}, {3, 5000, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.key << " after " << c.after_ms);
    SetRestartKey(c.key);
    watchdog_ = MakeAudioIOWatchdog(owner_);
    watchdog_->Start(Device(kAudioIOSourceRecorder));
    AdvanceMs(c.after_ms);
    EXPECT_EQ(c.allowed, watchdog_->DecideRestartAllowedForTesting());
    // An allowed restart starts the spacing again.
    EXPECT_FALSE(watchdog_->DecideRestartAllowedForTesting());
    AdvanceMs(5000);
    // Five seconds after the second call only the key decides: 9999 ms have passed since Start
    // after a denial, or 5000 ms since the allowed restart.
    EXPECT_EQ((c.key & 1) != 0, watchdog_->DecideRestartAllowedForTesting());
    watchdog_->Stop();
  }
}

TEST_F(AudioIOWatchdogTest, NeverWatchesCustomIoDevicesOrApplicationRecorders) {
  for (const AudioIODeviceInfo& device :
       {Device(kAudioIOSourceRecorder, kAudioDeviceTypeCustomIo),
        Device(kAudioIOSourceAppRecorder)}) {
    watchdog_->Start(device);
    // A rejected Start posts no timer task.
    EXPECT_EQ(0u, runner_.GetPendingTaskCount());
    // Loud constant data, which would otherwise make a frozen-level report after 501 buffers, is
    // ignored while not started.
    for (int i = 0; i < 600; ++i)
      Feed(Constant(1000));
    RunMs(20000);
    EXPECT_EQ(0u, owner_->count());
  }
  EXPECT_EQ(0u, LinesWith("Start watchdog"));
}

TEST_F(AudioIOWatchdogTest, ReportsAFrozenMicrophoneLevelAtMostOnceEveryTwoMinutes) {
  watchdog_->Start(Device(kAudioIOSourceRecorder));
  // The first buffer of 1000 sets the level; 499 repeats say nothing.
  for (int i = 0; i < 500; ++i)
    Feed(Constant(1000));
  Settle();
  EXPECT_EQ(0u, owner_->count());
  // The 501st buffer makes the report.
  Feed(Constant(1000));
  Settle();
  ASSERT_EQ(1u, owner_->count());
  const auto report = owner_->reports()[0];
  EXPECT_TRUE(report.energy);
  EXPECT_FALSE(report.restart_allowed);
  EXPECT_TRUE(report.on_main_queue);
  EXPECT_EQ(1u, LinesWith("audio io energy constant, energy: 1000"));
  EXPECT_EQ(1u, LinesWith("audio io energy constant, source type: Recorderdevice name: USB Mic "
                          "device id: 42"));

  // Another run of 500 within two minutes, then one after them.
  for (int i = 0; i < 500; ++i)
    Feed(Constant(1000));
  // This run ends inside two minutes of the first report, so it is throttled and its count starts
  // over.
  Settle();
  EXPECT_EQ(1u, owner_->count());
  // After exactly two minutes the spacing has passed.
  AdvanceMs(120000);
  for (int i = 0; i < 500; ++i)
    Feed(Constant(1000));
  Settle();
  EXPECT_EQ(2u, owner_->count());

  // A level of 20 is silence, however long it lasts; a change starts over.
  for (int i = 0; i < 2000; ++i)
    Feed(Constant(20));
  for (int i = 0; i < 499; ++i)
    Feed(Constant(i % 2 == 0 ? 700 : 701));
  AdvanceMs(120000);
  for (int i = 0; i < 500; ++i)
    Feed(Constant(900));
  Settle();
  EXPECT_EQ(2u, owner_->count());
}

TEST_F(AudioIOWatchdogTest, AMutedOrQuietMicrophoneKeepsAFrozenLevelToItself) {
  struct Case {
    std::optional<bool> muted;
    std::optional<uint32_t> volume;
    bool heard;
  };
  const Case kCases[] = {
      {std::nullopt, std::nullopt, true}, {true, std::nullopt, false}, {false, 10, false},
      {false, 11, true},
  };
  // Each case uses a new level, so its log line is told apart from earlier cases' lines when
  // counting from the start of the log.
  int16_t level = 1000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(level);
    AudioStatusRegistry::RemoveCaptureStatusSet();
    const auto capture = AudioStatusRegistry::GetCaptureStatusSet();
    if (c.muted)
      capture->microphone_muted.Set(*c.muted);
    if (c.volume)
      capture->microphone_volume.Set(*c.volume);
    owner_ = std::make_shared<RecordingOwner>();
    watchdog_ = MakeAudioIOWatchdog(owner_);
    watchdog_->Start(Device(kAudioIOSourceRecorder));
    // 501 buffers make one frozen-level run. The line is logged before the mute and volume gate,
    // so every case has it.
    for (int i = 0; i < 501; ++i)
      Feed(Constant(level));
    Settle();
    EXPECT_EQ(1u, LinesWith("audio io energy constant, energy: " + std::to_string(level)));
    EXPECT_EQ(c.heard ? 1u : 0u, owner_->count());
    ++level;
  }
  // A player's level is never judged.
  owner_ = std::make_shared<RecordingOwner>();
  watchdog_ = MakeAudioIOWatchdog(owner_);
  watchdog_->Start(Device(kAudioIOSourcePlayer));
  // The player's level is never metered, so even 2000 equal buffers log nothing.
  for (int i = 0; i < 2000; ++i)
    Feed(Constant(level));
  Settle();
  EXPECT_EQ(0u, LinesWith("audio io energy constant, energy: " + std::to_string(level)));
  EXPECT_EQ(0u, owner_->count());
}

TEST_F(AudioIOWatchdogTest, JudgesNothingInTheBackgroundAndStartsOverInTheForeground) {
  watchdog_->Start(Device(kAudioIOSourcePlayer));
  RunMs(6500);  // two abnormal checks so far
  SystemInfo::SetAppState(1);
  // The tick at 7 s sees the switch, clears the two results and restarts the window.
  RunMs(1000);
  EXPECT_EQ(1u, LinesWith("App switch to background, reset check tick for Player"));
  // Checks still run in the background, but Judge reports none.
  RunMs(30000);
  EXPECT_EQ(0u, owner_->count());
  SystemInfo::SetAppState(0);
  RunMs(1000);  // to 38.5 s, past the tick at 38 s that saw the switch
  EXPECT_EQ(1u, LinesWith("App switch to foreground from background, reset check tick for Player"));
  // A fresh window: three abnormal checks, at 39, 41 and 43 s.
  RunMs(4499);
  EXPECT_EQ(0u, owner_->count());
  // The third fresh check, at 43 s, reports; the results kept in the background were cleared by
  // the switch.
  RunMs(1);
  EXPECT_EQ(1u, owner_->count());
}

TEST_F(AudioIOWatchdogTest, DropsAReportWhoseOwnerOrWatchdogWentAndSkipsTheFirstCheckAfterStop) {
  for (bool drop_owner : {true, false}) {
    SCOPED_TRACE(drop_owner);
    owner_ = std::make_shared<RecordingOwner>();
    watchdog_ = MakeAudioIOWatchdog(owner_);
    std::weak_ptr<RecordingOwner> owner = owner_;
    watchdog_->Start(Device(kAudioIOSourceRecorder));
    RunMs(7999);
    // Hold the main queue while the report is posted, then let one go.
    base::WaitableEvent release;
    // The held task blocks the main queue, so the report posted by the 8 s tick waits behind it.
    MainQueueTaskRunner()->PostTask(FROM_HERE, base::BindOnce([&release] { release.Wait(); }));
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
    // The abnormal line is logged only when the report runs, so a higher count would mean it was
    // delivered.
    const size_t lines = LinesWith("audio io abnormal");
    if (drop_owner)
      owner_.reset();
    else
      watchdog_.reset();
    release.Signal();
    Settle();
    EXPECT_EQ(lines, LinesWith("audio io abnormal"));
    if (std::shared_ptr<RecordingOwner> alive = owner.lock()) {
      EXPECT_EQ(0u, alive->count());
    }
  }

  owner_ = std::make_shared<RecordingOwner>();
  watchdog_ = MakeAudioIOWatchdog(owner_);
  watchdog_->Start(Device(kAudioIOSourceRecorder));
  RunMs(4500);  // the check at 4 s was abnormal
  // A Stop on the timer's sequence clears the results at once and marks the next check to be
  // skipped.
  watchdog_->Stop();
  EXPECT_EQ(1u, LinesWith("Stop watchdog for type Recorder"));
  // The timer restarts at 4.5 s: the check at 6.5 s is skipped, and those at 8.5, 10.5 and 12.5 s
  // make the report eight seconds after Start.
  watchdog_->Start(Device(kAudioIOSourceRecorder));
  RunMs(7999);
  EXPECT_EQ(0u, owner_->count());
  RunMs(1);
  EXPECT_EQ(1u, owner_->count());
}

// An IO thread feeds 10 ms buffers, switching formats, while the tick runs
// and the watchdog stops and starts; ThreadSanitizer watches.
TEST_F(AudioIOWatchdogTest, TakesDataFromAnIOThreadWhileItTicks) {
  watchdog_->Start(Device(kAudioIOSourceRecorder));
  std::atomic<bool> done{false};
  std::thread io([&] {
    // Both buffers are 10 ms: 1920 bytes of 48 kHz stereo and 882 bytes of 44.1 kHz mono. The
    // format flips every 50 buffers, so the window keeps restarting.
    const std::vector<int16_t> stereo = Constant(300, 1920);
    const std::vector<int16_t> mono = Constant(300, 882);
    for (int i = 0; !done.load(); ++i) {
      if ((i / 50) % 2 == 0)
        watchdog_->OnAudioData(stereo.data(), 1920, 48000, 2);
      else
        watchdog_->OnAudioData(mono.data(), 882, 44100, 1);
    }
  });
  // 25 s of virtual time in quarter-second steps, with a Stop and Start every five seconds from
  // the timer's own sequence.
  for (int i = 0; i < 100; ++i) {
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(250));
    if (i % 20 == 19) {
      watchdog_->Stop();
      watchdog_->Start(Device(kAudioIOSourceRecorder));
    }
  }
  done.store(true);
  io.join();
  // Runs any reports the data posted before the fixture tears down.
  Settle();
}

}  // namespace
}  // namespace tamrel::audio
