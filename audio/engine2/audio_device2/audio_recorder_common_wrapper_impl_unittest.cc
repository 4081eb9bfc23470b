/*
 * Tests the recorder common wrapper against fake platform recorders, a simulated microphone and
 * the process's dump writer. The fixture makes a wrapper with a keeping sink and a recording
 * observer, runs the owner's calls on the SDK main queue and then settles the device events, so
 * each check sees the machine's results. CallLog joins the device hooks and the start/stop
 * listener into one log stamped with the machine state, which lets one table compare the recorder
 * with the player. The remaining cases cover start/stop from the test's own thread, the debounced
 * restart, first-frame reporting with the capture state, forwarding identity and delay, the
 * permission refusal, and the raw capture dump.
 */
#include "audio/engine2/audio_device2/audio_recorder_common_wrapper_impl.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/audio_common_wrapper_test.h"
#include "audio/engine2/audio_device2/audio_player_common_wrapper_impl.h"
#include "audio/engine2/audio_dump_points.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/files/file_util.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/dump/dump_file_storage.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "tamrel_base/system/system_info.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/scoped_time_zone.h"

namespace tamrel::audio {
namespace {

using test::FakeDevice;
using test::SettleDeviceEvents;
using RecorderObserver = test::RecordingWrapperObserver<AudioRecorderObserver>;
using KeepingSink = test::KeepingDataSink;

// Writes every device hook and listener call into one log, each with the
// wrappers' machine state at that moment.
class CallLog : public AudioDeviceObserver, public RecorderStartStopListener {
 public:
  // Each hook only appends its label; the " @state" suffix comes from Add.
  void OnRecorderRunning(bool running) override { Add(running ? "recorder on" : "recorder off"); }
  void OnPlayerRunning(bool running) override { Add(running ? "player on" : "player off"); }
  void OnRecorderStart() override { Add("listener start"); }
  void OnRecorderStop() override { Add("listener stop"); }

  // Must be set before the first call arrives: Add calls it unconditionally, and an empty
  // std::function throws.
  std::function<uint32_t()> state;
  std::vector<std::string> calls;  // the SDK main queue's

 private:
  // For example, "listener start" while the machine is in state 1 becomes "listener start @1".
  void Add(const std::string& call) { calls.push_back(call + " @" + std::to_string(state())); }
};

// The identity is the object's address, so a sink identity equal to the wrapper's address shows
// that data is forwarded under the wrapper's identity.
uint64_t IdentityOf(PlatformAudioRecorder* recorder) {
  return reinterpret_cast<uint64_t>(recorder);
}

class AudioRecorderCommonWrapperTest : public test::CommonWrapperTest {
 protected:
  // Drops the capture status set before each case, so DeviceName falls back to its "" default
  // instead of showing an earlier case's name.
  AudioRecorderCommonWrapperTest() { AudioStatusRegistry::RemoveCaptureStatusSet(); }
  // Order matters: stop on main, settle so the machine's results and platform events finish, and
  // only then drop the wrapper. Finally, restore microphone permission 2, the value under which
  // the permission case sees capture allowed.
  ~AudioRecorderCommonWrapperTest() override {
    OnMain([this] {
      if (wrapper_)
        wrapper_->Stop();
    });
    SettleDeviceEvents();
    wrapper_.reset();
    SetDefaultDeviceObserverForTesting(nullptr);
    SystemInfo::SetMicrophonePermission(2);
  }

  // Without a sink the wrapper forwards nothing. Sink and observer are set on the main queue, like
  // the other owner calls.
  void MakeWrapper(bool with_sink = true) {
    wrapper_ = AudioRecorderCommonWrapperImpl::Create();
    OnMain([this, with_sink] {
      if (with_sink)
        wrapper_->SetDataSink(sink_);
      wrapper_->SetObserver(observer_);
    });
  }
  // Settling after the call means that, once Call returns, the machine's results and the
  // platform's events have been delivered.
  void Call(std::function<void(AudioRecorderCommonWrapperImpl&)> call) {
    OnMain([&] { call(*wrapper_); });
    SettleDeviceEvents();
  }
  // Blocks of the platform recorder, from a thread of the platform's; the
  // business id that thread carries after them.
  uint32_t DeliverOnCaptureThread(int blocks = 1) {
    uint32_t biz_id = 0;
    std::thread capture([&] {
      fake_recorder_->Deliver(blocks);
      biz_id = base::GetCurrentThreadBizId();
    });
    capture.join();
    return biz_id;
  }
  std::string DeviceName() {
    // Reads "" while no name is published, for example after a stop.
    return AudioStatusRegistry::GetCaptureStatusSet()->recorder_device_name.GetValue("");
  }

  const std::shared_ptr<KeepingSink> sink_ = std::make_shared<KeepingSink>();
  const std::shared_ptr<RecorderObserver> observer_ = std::make_shared<RecorderObserver>();
  std::shared_ptr<AudioRecorderCommonWrapperImpl> wrapper_;
};

// Runs each step through the wrapper's public interface and records the hooks and listener calls
// of the last step together with IsStarted read right after it.
TEST_F(AudioRecorderCommonWrapperTest, DiffersFromThePlayerAsItsTableSays) {
  enum Step { kStart, kStop };
  struct Case {
    bool recorder;
    std::vector<Step> steps;
    std::vector<std::string> calls;  // of the last step
    bool started;                    // IsStarted right after it
  };
  // Machine states: 0 stopped, 1 starting, 2 started, 4 stopping.
  const Case kCases[] = {
      {false, {kStart}, {"player on @0"}, true},
      {false, {kStart, kStop}, {"player off @2"}, false},
      {true, {kStart}, {"recorder on @0", "listener start @1"}, true},
      {true, {kStart, kStop}, {"listener stop @2", "recorder off @4"}, false},
      // A stop the machine ignores still reaches the listener.
      {true, {kStop}, {"listener stop @0", "recorder off @0"}, false},
  };
  InstallFakes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.recorder ? "recorder " : "player ") << c.steps.size());
    auto calls = std::make_shared<CallLog>();
    // Installed per case and removed at the end of the loop, before this case's CallLog is
    // released.
    SetDefaultDeviceObserverForTesting(calls.get());
    std::shared_ptr<PlatformAudioRecorder> recorder;
    std::shared_ptr<PlatformAudioPlayer> player;
    auto player_observer = std::make_shared<test::RecordingWrapperObserver<AudioPlayerObserver>>();
    if (c.recorder) {
      MakeWrapper();
      recorder = wrapper_;
      calls->state = [this] { return wrapper_->machine_state_for_testing(); };
      // Only the recorder has a start/stop listener; the player's log holds only device hooks.
      OnMain([&] { wrapper_->SetStartStopListener(calls); });
    } else {
      auto wrapper = AudioPlayerCommonWrapperImpl::Create();
      OnMain([&] { wrapper->SetObserver(player_observer); });
      player = wrapper;
      calls->state = [wrapper] { return wrapper->machine_state_for_testing(); };
    }
    bool started = false;
    for (Step step : c.steps) {
      OnMain([&] {
        // Clearing at the start of each step leaves only the last step's calls, which is what the
        // table lists.
        calls->calls.clear();
        if (step == kStart)
          recorder ? recorder->Start() : player->Start();
        else
          recorder ? recorder->Stop() : player->Stop();
        // Read in the same main task as Start or Stop, before settling, so the in-flight machine
        // state counts: a machine that is still starting already reports as started.
        started = recorder ? recorder->IsStarted() : player->IsStarted();
      });
      SettleDeviceEvents();
    }
    // Read on the main queue, where the log is written.
    EXPECT_EQ(c.calls, OnMain([&] { return calls->calls; }));
    EXPECT_EQ(c.started, started);
    // Each case stops its wrapper so the next one starts clean; a stop of a stopped wrapper is
    // ignored by the machine, as the last table row shows.
    OnMain([&] { recorder ? recorder->Stop() : player->Stop(); });
    SettleDeviceEvents();
    SetDefaultDeviceObserverForTesting(nullptr);
  }
}

// The audio IO service starts and stops the recorder on its callers'
// threads, here the test's, while the machine's results come on the main
// queue: a stop right after a start meets that start's result on its way.
TEST_F(AudioRecorderCommonWrapperTest, StartsAndStopsOnTheOwnersThreadWhileResultsComeOnMain) {
  InstallFakes();
  MakeWrapper();
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // Start and Stop come straight from the test thread, not through OnMain.
    wrapper_->Start();
    // True at once, while the start's result is still on its way to the main queue.
    EXPECT_TRUE(wrapper_->IsStarted());
    wrapper_->Stop();
    SettleDeviceEvents();
    EXPECT_FALSE(wrapper_->IsStarted());
    EXPECT_FALSE(fake_recorder_->IsStarted());
    EXPECT_EQ("", DeviceName());
  }
  // Each of the 5 rounds started and stopped the platform recorder exactly once.
  EXPECT_EQ(kRounds, fake_recorder_->start_count());
  EXPECT_EQ(kRounds, fake_recorder_->stop_count());
}

// The change lands at 0 ms and the stop at 150 ms, inside the 200 ms debounce. The clock then
// moves on to 250 ms, past the debounce deadline, yet no second start happens. The restart attempt
// is still logged once.
TEST_F(AudioRecorderCommonWrapperTest, AChangeFollowedByAStopRestartsNothing) {
  InstallFakes();
  MakeWrapper();
  Call([](auto& wrapper) { wrapper.Start(); });
  EXPECT_EQ(1, fake_recorder_->start_count());
  OnMain([&] {
    microphones_->RaiseToObservers([](AudioMicrophoneObserver& observer) {
      observer.OnMicrophonePropertiesChanged({}, FakeDevice("62", "Microphone B", 1));
    });
  });
  SettleDeviceEvents();
  AdvanceMs(150);
  Call([](auto& wrapper) { wrapper.Stop(); });
  AdvanceMs(100);
  EXPECT_EQ(1, fake_recorder_->start_count());
  EXPECT_EQ(1, fake_recorder_->stop_count());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Try to restart recorder"));
}

// Capture states run 0 idle, 1 waiting for the first frame, 2 capturing.
TEST_F(AudioRecorderCommonWrapperTest, ReportsEachStartsFirstFrameAndTracksTheCaptureState) {
  InstallFakes();
  MakeWrapper(/*with_sink=*/false);
  EXPECT_EQ(0, wrapper_->GetCaptureState());
  Call([](auto& wrapper) { wrapper.Start(); });
  EXPECT_EQ(1, wrapper_->GetCaptureState());
  EXPECT_EQ("Microphone A", DeviceName());
  // The 30 ms between the start and the first frame appear as the logged first-frame duration.
  AdvanceMs(30);
  EXPECT_EQ(109u, DeliverOnCaptureThread(2));
  EXPECT_EQ(2, wrapper_->GetCaptureState());
  ASSERT_EQ(1u, observer_->started().size());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Record first frame, duration(ms):30"));
  // Without a sink nothing is forwarded, but the frame was reported.
  EXPECT_TRUE(sink_->samples().empty());

  // A restart on another microphone reports a second first frame.
  OnMain([&] {
    microphones_->RaiseToObservers([](AudioMicrophoneObserver& observer) {
      observer.OnMicrophonePropertiesChanged({}, FakeDevice("62", "Microphone B", 1));
    });
  });
  SettleDeviceEvents();
  // After the 200 ms debounce the restart starts the platform a second time, but recorder_makes_
  // stays 1: the same platform recorder is reused. The capture state falls back to 1 until the
  // next frame arrives.
  AdvanceMs(200);
  EXPECT_EQ(2, fake_recorder_->start_count());
  EXPECT_EQ(1, recorder_makes_.load());
  EXPECT_EQ(1, wrapper_->GetCaptureState());
  EXPECT_EQ("Microphone B", DeviceName());
  DeliverOnCaptureThread();
  EXPECT_EQ(2u, observer_->started().size());
  EXPECT_EQ("62", observer_->started()[1].device.id);

  Call([](auto& wrapper) { wrapper.Stop(); });
  EXPECT_EQ(0, wrapper_->GetCaptureState());
  EXPECT_EQ("", DeviceName());
  // Stopping returns the state to 0 and unpublishes the device name.
  EXPECT_EQ(2u, observer_->count("stopped"));  // the restart's and the stop's
}

TEST_F(AudioRecorderCommonWrapperTest, ForwardsWithItsOwnIdentityAndRefreshesTheDelay) {
  InstallFakes();
  MakeWrapper();
  // The delay is read from the platform when data is captured: 12 after delivery, back to 0 after
  // the stop.
  fake_recorder_->SetHardwareDelayMs(12);
  Call([](auto& wrapper) { wrapper.Start(); });
  DeliverOnCaptureThread(3);
  // 3 blocks of 480 frames at 2 channels make 2880 samples.
  EXPECT_EQ(3u * 480 * 2, sink_->samples().size());
  EXPECT_EQ(IdentityOf(wrapper_.get()), sink_->identity());
  EXPECT_EQ(12u, wrapper_->GetHardwareDelayMs());
  Call([](auto& wrapper) { wrapper.Stop(); });
  EXPECT_EQ(0u, wrapper_->GetHardwareDelayMs());
}

TEST_F(AudioRecorderCommonWrapperTest, OnTheMachineReportsARefusalAndCapturesWhenAllowed) {
  // No InstallFakes here, so capture runs on the simulated hardware. Permission 1 makes the start
  // fail.
  microphones_->SetCurrentDeviceForTest(test::DeviceInfo(built_in_, 1));
  SystemInfo::SetMicrophonePermission(1);
  MakeWrapper();
  Call([](auto& wrapper) { wrapper.Start(); });
  const auto errors = observer_->errors();
  ASSERT_EQ(1u, errors.size());
  // A single error with code -2, reported on the main queue and logged once.
  EXPECT_EQ(-2, errors[0].result.code);
  EXPECT_EQ("no microphone permission", errors[0].message);
  EXPECT_TRUE(errors[0].on_main_queue);
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Recorder error no microphone permission with system "
                                           "error:-2.  msg: no microphone permission"));
  AdvanceMs(1000);
  // Even after 1000 ms no hardware unit was made, so the refusal leaves nothing running.
  EXPECT_EQ(0, hw_.UnitsMade());
  Call([](auto& wrapper) { wrapper.Stop(); });

  // With permission 2 and a sine on the input, two unit periods yield 2 × 512 samples. A nonzero
  // sample shows that real input data went through.
  SystemInfo::SetMicrophonePermission(2);
  hw_.SetInputSine(built_in_, 1000, 0.5f);
  Call([](auto& wrapper) { wrapper.Start(); });
  test::UnitPeriodRunner periods(clock_);
  periods.Started();
  periods.Run(2);
  EXPECT_EQ(2u * 512, sink_->samples().size());
  EXPECT_NE(0, sink_->samples()[20]);
  EXPECT_EQ(IdentityOf(wrapper_.get()), sink_->identity());
}

// The raw capture dump, enabled by a signed DEBUG file. The wrapper writes
// through the process's own dump writer, which takes its folder at its first
// use: these cases need a process where no earlier case used it.
class RecorderCaptureDumpTest : public tamrel::test::DumpTestBase {
 protected:
  // The managers, the current microphone and the maker that returns the fake recorder are
  // installed before any start. wrapper_ itself is made earlier, when the fixture is constructed.
  void SetUp() override {
    DumpTestBase::SetUp();
    SetAudioDeviceManagers(microphones_, speakers_);
    microphones_->SetCurrentDeviceForTest(FakeDevice("61", "Microphone A", 1));
    PlatformAudioMakers makers;
    makers.audio_unit_recorder = [this] {
      return std::shared_ptr<PlatformAudioRecorder>(fake_recorder_);
    };
    SetPlatformAudioMakers(std::move(makers));
  }
  // Stop on main, settle, and drain the low-priority queue so pending dump writes finish before
  // the wrapper and the installed fakes go.
  void TearDown() override {
    RunOnMain([this] { wrapper_->Stop(); });
    SettleDeviceEvents();
    Drain();
    wrapper_.reset();
    SetPlatformAudioMakers({});
    SetAudioDeviceManagers(nullptr, nullptr);
    // The process's writer outlives the case: it reloads without the DEBUG
    // file, so that no later case dumps into this case's removed folder.
    EXPECT_TRUE(base::DeleteFile(debug_file()));
    // Moving the clock past the reload interval makes the next query post a reload; draining runs
    // it, and the point then reads disabled.
    clock_.Advance(base::TimeDelta::FromMilliseconds(DumpWriter::kReloadIntervalMs + 1));
    DumpWriter::GetInstance()->IsDumpPointEnabled("audio_raw_capture");  // posts the reload
    Drain();
    EXPECT_FALSE(DumpWriter::GetInstance()->IsDumpPointEnabled("audio_raw_capture"));
    DumpTestBase::TearDown();
  }
  template <typename Task>
  void RunOnMain(Task task) {
    tamrel::test::RunOnQueue(*MainQueue(), std::move(task));
  }
  // Fails the case if the low-priority queue does not become idle.
  static void Drain() {
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }

  // A fixed UTC zone and a virtual clock make the dump file name built from clock_.Now()
  // predictable.
  base::test::ScopedTimeZone utc_{"UTC"};
  base::test::ScopedVirtualClock clock_;
  const std::shared_ptr<tamrel::test::FakeSpeakerManager> speakers_ =
      std::make_shared<tamrel::test::FakeSpeakerManager>();
  const std::shared_ptr<tamrel::test::FakeMicrophoneManager> microphones_ =
      std::make_shared<tamrel::test::FakeMicrophoneManager>();
  const std::shared_ptr<tamrel::test::FakePlatformRecorder> fake_recorder_ =
      std::make_shared<tamrel::test::FakePlatformRecorder>();
  const std::shared_ptr<KeepingSink> sink_ = std::make_shared<KeepingSink>();
  std::shared_ptr<AudioRecorderCommonWrapperImpl> wrapper_ =
      AudioRecorderCommonWrapperImpl::Create();
};

TEST_F(RecorderCaptureDumpTest, DumpsExactlyWhatItForwards) {
  // Enables the dump point through the signed DEBUG file. The first query loads it, and draining
  // lets that load finish before capture starts.
  WriteDebugFile(ConfigNow(R"("audio_raw_capture":true)"));
  DumpWriter::GetInstance()->IsDumpPointEnabled("audio_raw_capture");  // loads it
  Drain();
  auto observer = std::make_shared<RecorderObserver>();
  RunOnMain([&] {
    wrapper_->SetObserver(observer);
    wrapper_->Start();
  });
  SettleDeviceEvents();
  // Called on the test thread directly; with no sink set, nothing is forwarded and nothing is
  // dumped.
  fake_recorder_->Deliver(2);  // no sink: neither forwarded nor dumped
  Drain();
  EXPECT_TRUE(DumpedFiles().empty());
  EXPECT_EQ(1u, observer->started().size());

  RunOnMain([&] { wrapper_->SetDataSink(sink_); });
  fake_recorder_->Deliver(3);
  Drain();
  const std::vector<int16_t> samples = sink_->samples();
  ASSERT_EQ(3u * 480 * 2, samples.size());
  // Each int16 sample is 2 bytes, so the expected dump content is the forwarded samples byte for
  // byte, in a single file.
  const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  const std::string name = DumpFile::MakeFileName("audio_raw_capture", "48000-2.pcm", clock_.Now());
  EXPECT_EQ((std::map<std::string, std::string>{{name, bytes}}), DumpedFiles());
}

}  // namespace
}  // namespace tamrel::audio
