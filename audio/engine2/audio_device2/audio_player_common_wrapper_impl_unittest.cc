/*
 * Tests the player wrapper against the fakes of CommonWrapperTest: a fake platform player, a
 * speaker manager and a clock moved by AdvanceMs. Call runs a wrapper call on the main queue and
 * then settles device events, so the posted bodies and machine completions have finished before
 * each expectation. The cases cover start, stop and idle run combined, races with idle-run
 * switches, restarts and their debounce, first-frame reports, delay refresh, event delivery,
 * device choice and the real data path on fake hardware.
 */
#include "audio/engine2/audio_device2/audio_player_common_wrapper_impl.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/audio_common_wrapper_test.h"
#include "platform/base/bind.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::audio {
namespace {

using test::FakeDevice;
using test::SettleDeviceEvents;

// Nonzero, so output from the source can be told apart from the silence played without one.
constexpr int16_t kServedSample = 777;

// Serves kServedSample and keeps the identities it was asked with.
class ServingSource : public AudioPlayerDataSource {
 public:
  // Fills bytes / 2 int16 samples and records the identity the wrapper passed on.
  void OnPlayoutDataRequest(int32_t, int32_t, void* buffer, int64_t bytes, uint64_t identity,
                            bool) override {
    std::fill_n(static_cast<int16_t*>(buffer), bytes / 2, kServedSample);
    last_identity.store(identity);
  }
  std::atomic<uint64_t> last_identity{0};
};

using PlayerObserver = test::RecordingWrapperObserver<AudioPlayerObserver>;

class AudioPlayerCommonWrapperTest : public test::CommonWrapperTest {
 protected:
  // Stops on the main queue and settles before dropping the wrapper, so no posted body runs after
  // the test is torn down.
  ~AudioPlayerCommonWrapperTest() override {
    OnMain([this] {
      if (wrapper_)
        wrapper_->Stop();
    });
    SettleDeviceEvents();
    wrapper_.reset();
  }

  // A wrapper with the owner's observer and source set, as the audio IO
  // service sets them.
  void MakeWrapper() {
    wrapper_ = AudioPlayerCommonWrapperImpl::Create();
    OnMain([this] {
      wrapper_->SetDataSource(source_);
      wrapper_->SetObserver(observer_);
    });
  }
  void Call(std::function<void(AudioPlayerCommonWrapperImpl&)> call) {
    // Settling after the call is what makes the machine's posted bodies visible to the next
    // expectation.
    OnMain([&] { call(*wrapper_); });
    SettleDeviceEvents();
  }
  // `count` requests of the platform player, from a thread of the
  // platform's; the business id that thread carries after them.
  uint32_t RequestOnAudioThread(int count = 1) {
    uint32_t biz_id = 0;
    // Runs on a new thread, so the returned business id is whatever the wrapper tagged it with.
    std::thread audio([&] {
      for (int i = 0; i < count; ++i)
        fake_player_->Request();
      biz_id = base::GetCurrentThreadBizId();
    });
    audio.join();
    return biz_id;
  }
  void ChangeSpeaker(const AudioDeviceInfo& to) {
    // The manager's current device is set first, so a later DoStart's CurrentSpeaker agrees with
    // the change being raised.
    speakers_->SetCurrentDeviceForTest(to);
    OnMain([&] {
      speakers_->RaiseToObservers(
          [&](AudioSpeakerObserver& observer) { observer.OnSpeakerPropertiesChanged({}, to); });
    });
    // The debounce timer is armed by a task of its own.
    SettleDeviceEvents();
  }

  const std::shared_ptr<ServingSource> source_ = std::make_shared<ServingSource>();
  std::shared_ptr<PlayerObserver> observer_ = std::make_shared<PlayerObserver>();
  std::shared_ptr<AudioPlayerCommonWrapperImpl> wrapper_;
};

TEST_F(AudioPlayerCommonWrapperTest, RunsThePlatformPlayerAsStartAndIdleRunSay) {
  enum Step { kStart, kStop, kIdleOn, kIdleOff };
  struct Case {
    std::vector<Step> steps;
    int starts;
    int stops;
    size_t observer_stops;
    bool running;
    bool started;
  };
  // Trace of the row with idle on, Start, Stop and idle off. Idle on starts the platform (one
  // start). Start only sets flags. Stop tells the observer (one stop). Idle off stops the machine,
  // whose StopBody stops the platform and tells the observer again (two).
  const Case kCases[] = {
      {{kStart}, 1, 0, 0, true, true},
      {{kStart, kStop}, 1, 1, 1, false, false},
      {{kIdleOn}, 1, 0, 0, true, false},
      // Idle run holds playout: Start adds nothing, Stop only tells.
      {{kIdleOn, kStart}, 1, 0, 0, true, true},
      {{kIdleOn, kStart, kStop}, 1, 0, 1, true, false},
      {{kIdleOn, kStart, kStop, kIdleOff}, 1, 1, 2, false, false},
      // Under a start request idle run only changes what Stop does.
      {{kStart, kIdleOn, kStop}, 1, 0, 1, true, false},
      {{kStart, kIdleOn, kIdleOff}, 1, 0, 0, true, true},
      {{kStart, kIdleOn, kIdleOff, kStop}, 1, 1, 1, false, false},
      {{kIdleOn, kIdleOff}, 1, 1, 1, false, false},
  };
  InstallFakes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.steps));
    // A fresh observer makes its counts per row. The platform counts are taken as a baseline
    // because the fake player lives across rows.
    observer_ = std::make_shared<PlayerObserver>();
    const int starts = fake_player_->start_count();
    const int stops = fake_player_->stop_count();
    MakeWrapper();
    for (Step step : c.steps) {
      Call([step](AudioPlayerCommonWrapperImpl& wrapper) {
        switch (step) {
          case kStart:
            return wrapper.Start();
          case kStop:
            return wrapper.Stop();
          case kIdleOn:
            return wrapper.EnableIdleRun(true);
          case kIdleOff:
            return wrapper.EnableIdleRun(false);
        }
      });
    }
    EXPECT_EQ(c.starts, fake_player_->start_count() - starts);
    EXPECT_EQ(c.stops, fake_player_->stop_count() - stops);
    EXPECT_EQ(c.observer_stops, observer_->count("stopped"));
    EXPECT_EQ(c.running, fake_player_->IsStarted());
    EXPECT_EQ(c.started, wrapper_->IsStarted());
    // Leave the platform player stopped for the next row.
    Call([](AudioPlayerCommonWrapperImpl& wrapper) {
      // Idle run goes off first, so Stop then reaches the machine and stops the platform.
      wrapper.EnableIdleRun(false);
      wrapper.Stop();
    });
  }
}

// The audio IO service starts and stops the player on its callers' threads,
// here the test's, while the device service switches idle run on the main
// queue. Whichever comes first, once neither a start request nor idle run is
// left, playout has stopped.
TEST_F(AudioPlayerCommonWrapperTest, StartsOffTheMainQueueAndIdleRunSwitchesAgree) {
  InstallFakes();
  MakeWrapper();
  const auto enable_idle_run = [this](bool enable) {
    PostTaskToMainQueue(FROM_HERE,
                        base::BindOnce(
                            [](const std::shared_ptr<AudioPlayerCommonWrapperImpl>& wrapper,
                               bool enable) { wrapper->EnableIdleRun(enable); },
                            wrapper_, enable));
  };
  constexpr int kRounds = 50;
  // The test thread's Start and Stop interleave with idle-run switches queued on the main queue in
  // any order. After settling, each round must end stopped with the platform's starts and stops
  // balanced.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    enable_idle_run(true);
    wrapper_->Start();
    EXPECT_TRUE(wrapper_->IsStarted());
    enable_idle_run(false);
    wrapper_->Stop();
    EXPECT_FALSE(wrapper_->IsStarted());
    SettleDeviceEvents();
    EXPECT_EQ(StateMachine::kStopped, wrapper_->machine_state_for_testing());
    EXPECT_FALSE(fake_player_->IsStarted());
    EXPECT_EQ(fake_player_->start_count(), fake_player_->stop_count());
  }
  // At least one platform start happens each round, whether idle run or Start gets there first.
  EXPECT_LE(kRounds, fake_player_->start_count());
}

TEST_F(AudioPlayerCommonWrapperTest, ASecondStartRestartsTheSamePlatformPlayer) {
  InstallFakes();
  MakeWrapper();
  Call([](auto& wrapper) { wrapper.Start(); });
  Call([](auto& wrapper) { wrapper.Start(); });
  // The player is created once, and the restart shows as one stop and a second start.
  EXPECT_EQ(1, player_makes_.load());
  EXPECT_EQ(2, fake_player_->start_count());
  EXPECT_EQ(1, fake_player_->stop_count());
  EXPECT_EQ(StateMachine::kStarted, wrapper_->machine_state_for_testing());
}

TEST_F(AudioPlayerCommonWrapperTest, RestartsOnTheLastSpeakerTwoHundredMillisecondsAfterIt) {
  InstallFakes();
  MakeWrapper();
  Call([](auto& wrapper) { wrapper.Start(); });
  ChangeSpeaker(FakeDevice("52", "Speaker B", 0));
  AdvanceMs(100);
  ChangeSpeaker(FakeDevice("53", "Speaker C", 0));
  // Speaker C was pushed at 100 ms, so the restart is due at 300 ms; at 299 ms nothing has
  // happened yet.
  AdvanceMs(199);
  EXPECT_EQ(1, fake_player_->start_count());
  AdvanceMs(1);
  EXPECT_EQ(2, fake_player_->start_count());
  EXPECT_EQ("53", wrapper_->device().device.id);

  // A volume type change keeps the device and carries the type.
  Call([](auto& wrapper) { wrapper.OnSystemVolumeTypeChanged(0, 2); });
  AdvanceMs(200);
  EXPECT_EQ(3, fake_player_->start_count());
  EXPECT_EQ(2, wrapper_->device().volume_type);
  EXPECT_EQ("53", wrapper_->device().device.id);

  // Stopped and without idle run, a change waits for the next start.
  Call([](auto& wrapper) { wrapper.Stop(); });
  // Neither a start request nor idle run is in place, so DebouncedRestart drops the change. The
  // next Start takes speaker 54 through CurrentSpeaker.
  ChangeSpeaker(FakeDevice("54", "Speaker D", 0));
  AdvanceMs(300);
  EXPECT_EQ(3, fake_player_->start_count());
  Call([](auto& wrapper) { wrapper.Start(); });
  EXPECT_EQ(4, fake_player_->start_count());
  EXPECT_EQ("54", wrapper_->device().device.id);
}

TEST_F(AudioPlayerCommonWrapperTest, ReportsTheFirstFrameOncePerStartOrRestart) {
  InstallFakes();
  MakeWrapper();
  // Idle run alone never reports a first frame.
  Call([](auto& wrapper) { wrapper.EnableIdleRun(true); });
  RequestOnAudioThread();
  EXPECT_TRUE(observer_->started().empty());
  Call([](auto& wrapper) {
    wrapper.EnableIdleRun(false);
    wrapper.Start();
  });
  // The 40 ms between Start and the first request becomes the logged first-frame duration.
  AdvanceMs(40);
  EXPECT_EQ(110u, RequestOnAudioThread());
  RequestOnAudioThread();
  ASSERT_EQ(1u, observer_->started().size());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Play out first frame, duration(ms):40"));
  EXPECT_EQ(wrapper_->device(), observer_->started()[0]);

  // A second Start restarts the player, which re-arms the first-frame report.
  Call([](auto& wrapper) { wrapper.Start(); });  // a restart
  RequestOnAudioThread();
  EXPECT_EQ(2u, observer_->started().size());
  EXPECT_EQ(2u, test::CountLinesWith(log_, "Play out first frame, duration(ms):"));
  EXPECT_EQ(reinterpret_cast<uint64_t>(static_cast<PlatformAudioPlayer*>(wrapper_.get())),
            source_->last_identity.load());
}

TEST_F(AudioPlayerCommonWrapperTest, RefreshesTheDelayEveryHundredRequests) {
  InstallFakes();
  MakeWrapper();
  fake_player_->SetHardwareDelayMs(5);
  Call([](auto& wrapper) { wrapper.Start(); });
  // Reads zero until the first frame triggers a read. After that, 99 more requests keep 5, and the
  // 101st reads the new 7. Stop clears the value back to zero.
  EXPECT_EQ(0u, wrapper_->GetHardwareDelayMs());
  RequestOnAudioThread();  // the first frame
  EXPECT_EQ(5u, wrapper_->GetHardwareDelayMs());
  fake_player_->SetHardwareDelayMs(7);
  RequestOnAudioThread(99);
  EXPECT_EQ(5u, wrapper_->GetHardwareDelayMs());
  RequestOnAudioThread();  // the 101st
  EXPECT_EQ(7u, wrapper_->GetHardwareDelayMs());
  Call([](auto& wrapper) { wrapper.Stop(); });
  EXPECT_EQ(0u, wrapper_->GetHardwareDelayMs());
}

TEST_F(AudioPlayerCommonWrapperTest, PassesThePlatformsEventsOnTheMainQueue) {
  InstallFakes();
  MakeWrapper();
  fake_player_->FailNextStart(AudioDeviceResult(-16, "start failed"), "AudioUnitPlayer failed");
  Call([](auto& wrapper) { wrapper.Start(); });
  // The failed platform start still leaves the machine started, because StartBody always reports
  // success. The failure reaches the observer only as an error on the main queue.
  EXPECT_EQ(StateMachine::kStarted, wrapper_->machine_state_for_testing());
  const auto errors = observer_->errors();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(-16, errors[0].result.code);
  EXPECT_EQ("start failed", errors[0].result.message);
  EXPECT_EQ("AudioUnitPlayer failed", errors[0].message);
  EXPECT_TRUE(errors[0].on_main_queue);
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Player error start failed with system error:-16. "
                                           " ,msg: AudioUnitPlayer failed"));
  // Both events are raised from a non-main thread and must arrive on the main queue in order.
  std::thread audio([this] {
    fake_player_->Interrupt();
    fake_player_->Resume();
  });
  audio.join();
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"interrupted@main", "resumed@main"}), observer_->events());
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Player interrupted"));
  EXPECT_EQ(1u, test::CountLinesWith(log_, "Player resumed from interruption"));
}

TEST_F(AudioPlayerCommonWrapperTest, PicksItsDeviceItself) {
  InstallFakes();
  MakeWrapper();
  const AudioIODeviceInfo before = wrapper_->device();
  EXPECT_EQ(MakeCommonWrapperRecord(kAudioIOSourcePlayer, AudioDeviceInfo(), -1), before);
  AudioIODeviceInfo other = before;
  other.sample_rate = 44100;
  other.device.id = "99";
  // The owner's record is ignored. After Start, the record comes from the fake's current speaker,
  // "51", with the field values below.
  OnMain([&] { wrapper_->SetDeviceInfo(other); });
  EXPECT_EQ(before, wrapper_->device());
  Call([](auto& wrapper) { wrapper.Start(); });
  const AudioIODeviceInfo record = wrapper_->device();
  EXPECT_EQ(kAudioIOSourcePlayer, record.source);
  EXPECT_EQ(0, record.sample_rate);
  EXPECT_EQ(0, record.channels);
  EXPECT_EQ(99, record.reserved);
  EXPECT_EQ(-1, record.volume_type);
  EXPECT_EQ(-1, record.last_reserved);
  EXPECT_EQ("51", record.device.id);
}

TEST_F(AudioPlayerCommonWrapperTest, PlaysTheSourceOnTheMachineAndSilenceWithoutIt) {
  // No InstallFakes here, so the real platform player runs on the fake hardware. Two periods of
  // 512 stereo frames give 2 * 512 * 2 samples, each 777 / 32768 as a float.
  speakers_->SetCurrentDeviceForTest(test::DeviceInfo(built_in_, 0));
  MakeWrapper();
  test::UnitPeriodRunner periods(clock_);
  Call([](auto& wrapper) { wrapper.Start(); });
  periods.Started();
  periods.Run(2);
  EXPECT_EQ(std::vector<float>(2 * 512 * 2, kServedSample / 32768.0f), hw_.TakeOutput(built_in_));
  EXPECT_EQ(reinterpret_cast<uint64_t>(static_cast<PlatformAudioPlayer*>(wrapper_.get())),
            source_->last_identity.load());
  // With the source cleared, the wrapper zeroes the buffer itself.
  OnMain([this] { wrapper_->SetDataSource(std::weak_ptr<AudioPlayerDataSource>()); });
  periods.Run(2);
  EXPECT_EQ(std::vector<float>(2 * 512 * 2, 0.0f), hw_.TakeOutput(built_in_));
}

// The owner replaces the source while idle run plays; ThreadSanitizer
// watches.
TEST_F(AudioPlayerCommonWrapperTest, TheSourceMayChangeWhileIdleRunPlays) {
  InstallFakes();
  MakeWrapper();
  Call([](auto& wrapper) { wrapper.EnableIdleRun(true); });
  std::atomic<bool> done{false};
  // Requests run without pause on their own thread while the main queue replaces the source 200
  // times.
  std::thread audio([&] {
    while (!done.load())
      fake_player_->Request();
  });
  for (int i = 0; i < 200; ++i) {
    auto source = std::make_shared<ServingSource>();
    OnMain([&] { wrapper_->SetDataSource(source); });
  }
  done.store(true);
  audio.join();
  Call([](auto& wrapper) { wrapper.EnableIdleRun(false); });
}

}  // namespace
}  // namespace tamrel::audio
