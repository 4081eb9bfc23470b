/*
 * Tests AudioSystemApiSafeWrapper against the simulated hardware that test::AudioDeviceLayerTest
 * provides. Setters update the wrapper's cache at once and leave the system call queued on the
 * audio API queue. Once current devices are set, getters answer from that cache; before that, they
 * ask the system on the calling thread. Device events reach a recording observer on the main
 * queue. Before each case the fixture registers the observer, calls Init and settles; at tear-down
 * it checks that every observer callback ran on the main queue's thread.
 */
#include "audio/engine2/audio_device2/audio_system_api_safe_wrapper.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::Call;
using audio_hw_sim::DeviceConfig;
using test::AudioApiQueue;
using test::CountLinesWith;
using test::DeviceInfo;
using test::kInputScope;
using test::kOutputScope;
using test::RecordingSystemApiObserver;
using test::RunOnAudioApiQueue;
using test::SettleDeviceEvents;

// Input-scope master volume of built_in_; cases read the simulated value through it and attach a
// write fault to it.
constexpr AudioObjectPropertyAddress kInputVolume{kAudioDevicePropertyVolumeScalar,
                                                  kAudioObjectPropertyScopeInput, 0};

class AudioSystemApiSafeWrapperTest : public test::AudioDeviceLayerTest {
 protected:
  void SetUp() override {
    wrapper_->AddDeviceObserver(&observer_);
    wrapper_->AddDeviceObserver(&observer_);  // told once all the same
    wrapper_->Init();
    SettleDeviceEvents();
    // Direction 1 is the input side and 0 the output side of built_in_, which is why the cases
    // pass 1 and 0 to GetVolume, IsMute and SetVolume.
    input_ = Named(DeviceInfo(built_in_, 1));
    output_ = Named(DeviceInfo(built_in_, 0));
  }
  void TearDown() override {
    wrapper_->RemoveDeviceObserver(&observer_);
    // The wrapper is dropped before the last settle, so callbacks still in flight run and are
    // checked below too.
    wrapper_.reset();
    SettleDeviceEvents();
    for (base::PlatformThreadId thread : observer_.threads())
      EXPECT_EQ(main_thread_, thread);
  }

  // Gives a plain DeviceInfo the name and type that show in the recorded strings, such as
  // "Built-in/1 type 1 default"; without it an event prints " /1 type 0".
  static AudioDeviceInfo Named(AudioDeviceInfo info) {
    info.name = "Built-in";
    info.type = kAudioDeviceTypeLabBuiltIn;
    info.flag = true;
    return info;
  }
  // Lets the SDK main queue take up what was posted, moves the clock and
  // runs what fell due.
  void Pass(int64_t ms) {
    SettleDeviceEvents();
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    SettleDeviceEvents();
  }

  std::shared_ptr<AudioSystemApiSafeWrapper> wrapper_ =
      std::make_shared<AudioSystemApiSafeWrapper>();
  RecordingSystemApiObserver observer_;
  AudioDeviceInfo input_;
  AudioDeviceInfo output_;
  // Each thread id is taken by running a task on its queue while the fixture is built, and is
  // compared against in tear-down and in the simulator's per-thread call counts.
  const base::PlatformThreadId main_thread_ =
      tamrel::test::RunOnQueue(*MainQueue(), [] { return base::PlatformThread::CurrentId(); });
  const base::PlatformThreadId api_thread_ =
      RunOnAudioApiQueue([] { return base::PlatformThread::CurrentId(); });
};

TEST_F(AudioSystemApiSafeWrapperTest, SettersAnswerFromTheCacheBeforeTheSystemCallRuns) {
  wrapper_->OnCurrentDeviceChanged(input_);
  wrapper_->OnCurrentDeviceChanged(output_);
  SettleDeviceEvents();
  // Hold the audio API queue so the system call stays queued.
  base::WaitableEvent release;
  AudioApiQueue()->PostTask(FROM_HERE,
                            base::BindOnce(&base::WaitableEvent::Wait, base::Unretained(&release)));
  // Counts are reset after the current-device setup so that only the calls below are counted.
  hw_.ResetCallCounts();
  wrapper_->SetVolume(1, 30);
  wrapper_->Mute(0, true);
  wrapper_->SetApplicationPlayVolume(55);
  wrapper_->SetDeviceBoostLevel(4, 2.5f);
  // Each getter already returns the value just set while the system call is still blocked behind
  // release, so the answer comes from the cache.
  EXPECT_EQ(30u, wrapper_->GetVolume(1));
  EXPECT_TRUE(wrapper_->IsMute(0));
  EXPECT_FALSE(wrapper_->IsMute(1));
  EXPECT_EQ(55u, wrapper_->GetApplicationPlayVolume());
  EXPECT_FALSE(wrapper_->GetApplicationPlayMuteState());
  EXPECT_EQ((DeviceBoostInfo{2.5f, -1, -1, 4, false}), wrapper_->GetDeviceBoostInfo());
  wrapper_->GetVolumeDB(1);
  wrapper_->GetVolumeDB(0);
  EXPECT_EQ(0.5f, hw_.Value<Float32>(built_in_, kInputVolume));  // not set yet
  // Zero calls on the test thread: neither the setters nor GetVolumeDB touched the system here.
  EXPECT_EQ(0, hw_.CallsOnThread(base::PlatformThread::CurrentId()));

  // Once released, the queued writes run on the API thread: volume 30 lands as scalar 0.3, and
  // output mute as 1.
  release.Signal();
  SettleDeviceEvents();
  EXPECT_FLOAT_EQ(0.3f, *hw_.Value<Float32>(built_in_, kInputVolume));
  EXPECT_EQ(1u, *hw_.Value<UInt32>(built_in_, {kAudioDevicePropertyMute, kOutputScope, 0}));
  EXPECT_GT(hw_.CallsOnThread(api_thread_), 0);
  EXPECT_EQ(0, hw_.CallsOnThread(base::PlatformThread::CurrentId()));
}

TEST_F(AudioSystemApiSafeWrapperTest, WithoutCurrentDevicesGettersAskTheSystem) {
  hw_.ResetCallCounts();
  // No device is current, so there is nothing cached and GetVolume makes its system calls on this
  // thread.
  EXPECT_EQ(0u, wrapper_->GetVolume(0));
  EXPECT_GT(hw_.CallsOnThread(base::PlatformThread::CurrentId()), 0);
  EXPECT_FALSE(wrapper_->IsMute(1));
  EXPECT_EQ(VolumeDBInfo(), wrapper_->GetVolumeDB(1));
  EXPECT_EQ(DeviceBoostInfo(), wrapper_->GetDeviceBoostInfo());
  // Defaults when nothing was set: application volume 100, not muted, hardware gain enabled.
  EXPECT_EQ(100u, wrapper_->GetApplicationPlayVolume());
  EXPECT_FALSE(wrapper_->GetApplicationPlayMuteState());
  EXPECT_TRUE(wrapper_->GetHardwareGainEnabled());
}

TEST_F(AudioSystemApiSafeWrapperTest, CurrentDevicesFillTheCacheAndMoveTheMonitoring) {
  // Registrations of owners that outlive their cases (the library's own
  // wrapper) stay with the simulated device.
  const size_t others = hw_.ListenerCount(built_in_);
  // Scalar 0.42 reads back as volume 42 once the input becomes current.
  hw_.SetVolume(built_in_, kInputScope, 0, 0.42f);
  wrapper_->OnCurrentDeviceChanged(input_);
  EXPECT_EQ(42u, wrapper_->GetVolume(1));
  const VolumeDBInfo db = wrapper_->GetVolumeDB(1);  // range -64..0 dB, at -32
  EXPECT_EQ(-32.0f, db.current_db);
  EXPECT_EQ(-64.0f, db.min_db);
  EXPECT_EQ(0.0f, db.max_db);
  // The step is the 64 dB range divided by 48.
  EXPECT_FLOAT_EQ(64.0f / 48, db.step_db);
  EXPECT_FLOAT_EQ(-44.8f, db.default_db);
  // Making the input current also publishes its volume and mute into the capture status set.
  std::shared_ptr<CaptureStatusSet> status = AudioStatusRegistry::GetCaptureStatusSet();
  EXPECT_EQ(42u, status->microphone_volume.GetValue());
  EXPECT_EQ(false, status->microphone_muted.GetValue(true));

  // The same device again: one set of listeners (rate, input mute and data
  // source) and one volume watch.
  tamrel::test::ScopedLogSinkCapture capture;
  wrapper_->OnCurrentDeviceChanged(input_);
  SettleDeviceEvents();
  // The count rises by just the three input listeners; a repeated add would have logged
  // AddPropertyListener's "Exist listener" warning.
  EXPECT_EQ(others + 3, hw_.ListenerCount(built_in_));
  EXPECT_EQ(0u, CountLinesWith(capture, "Exist listener"));

  // An output device's decibel information waits for its first volume event.
  wrapper_->OnCurrentDeviceChanged(output_);
  SettleDeviceEvents();
  // The output adds only its mute and data-source listeners: 3 + 2 = 5.
  EXPECT_EQ(others + 5, hw_.ListenerCount(built_in_));  // the rate listener is shared
  EXPECT_EQ(VolumeDBInfo(), wrapper_->GetVolumeDB(0));
  // The volume event is delivered on the API queue, where the monitor's events arrive; it is what
  // fills the output's decibel range.
  RunOnAudioApiQueue([this] { wrapper_->OnVolumeChanged(output_, 60); });
  SettleDeviceEvents();
  EXPECT_EQ(-32.0f, wrapper_->GetVolumeDB(0).current_db);
  EXPECT_EQ(0.0f, wrapper_->GetVolumeDB(0).max_db);
}

TEST_F(AudioSystemApiSafeWrapperTest, EventsReachObserversOnTheMainQueueOnlyForCurrentDevices) {
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Input("USB", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  // A new device is reported even though no device has been made current yet.
  EXPECT_EQ((std::vector<std::string>{"added " + std::to_string(usb) + " USB/1 type 6"}),
            observer_.events());
  observer_.Clear();
  wrapper_->OnCurrentDeviceChanged(input_);
  wrapper_->OnCurrentDeviceChanged(output_);

  tamrel::test::ScopedLogSinkCapture capture;
  const AudioDeviceInfo other = DeviceInfo(usb, 1);
  // The USB device is not current, so its per-device events are dropped and logged. The
  // null-device volume and the route change pass, but the null-device mute does not.
  RunOnAudioApiQueue([&] {
    wrapper_->OnVolumeChanged(other, 20);
    wrapper_->OnMuteChanged(std::nullopt, true);
    wrapper_->OnDeviceAdded(other);
    wrapper_->OnSampleRateChanged(other, 44100);
    // The input side of the current output device passes: same id.
    wrapper_->OnVolumeChanged(Named(DeviceInfo(built_in_, 1)), 33);
    wrapper_->OnAudioRouteChanged(1, 2);
    wrapper_->OnVolumeChanged(std::nullopt, 7);
  });
  Pass(2000);
  // Its added event does get through (see below), so the two logged drops are among its volume and
  // sample-rate events.
  EXPECT_EQ(2u, CountLinesWith(capture, "[audio_log][audio-device]" + std::to_string(usb) +
                                            " isn't current device"));
  const std::string input = std::to_string(built_in_) + " Built-in/1 type 1 default";
  EXPECT_EQ((std::vector<std::string>{"added " + std::to_string(usb) + " /1 type 0", "route 1 -> 2",
                                      "volume none = 7", "volume " + input + " = 33"}),
            observer_.events());
}

TEST_F(AudioSystemApiSafeWrapperTest, HardwareEventsArriveDebounced) {
  wrapper_->OnCurrentDeviceChanged(input_);
  SettleDeviceEvents();
  // Half a second of the poll period has already passed before the hardware changes.
  Pass(500);
  hw_.SetMute(built_in_, kInputScope, 0, true);
  hw_.SetVolume(built_in_, kInputScope, 0, 0.75f);
  Pass(1500);  // the 2 s poll sees the volume and restarts the quiet period
  EXPECT_TRUE(observer_.events().empty());
  // After a further 2 s of quiet both events arrive, volume 75 ahead of the mute, although the
  // mute was changed first.
  Pass(2000);
  const std::string input = std::to_string(built_in_) + " Built-in/1 type 1 default";
  EXPECT_EQ((std::vector<std::string>{"volume " + input + " = 75", "mute " + input + " = 1"}),
            observer_.events());
}

TEST_F(AudioSystemApiSafeWrapperTest, SlowSystemCallsAreLogged) {
  // The simulator's sleeps advance the fake clock, so a 5001 ms write block costs no real time yet
  // is measured as 5001 ms.
  hw_.SetSleepFunction([this](base::TimeDelta delay) { clock_.Advance(delay); });
  audio_hw_sim::PropertyFaults slow;
  slow.write_block = base::TimeDelta::FromMilliseconds(5001);
  hw_.SetPropertyFaults(built_in_, kInputVolume, slow);
  wrapper_->OnCurrentDeviceChanged(input_);
  tamrel::test::ScopedLogSinkCapture capture;
  wrapper_->SetVolume(1, 20);
  SettleDeviceEvents();
  // One line for the one slow write, which is 1 ms past the 5000 ms threshold.
  EXPECT_EQ(1u, CountLinesWith(capture, "timeout, threshold(ms): 5000 cost(ms):5001"));
}

// A new owner's Init (a device service made again) runs on the main queue
// while the API it replaces still has events on their way there: the device
// left and came back before the new API looked, so its observers hear nothing
// of it afterwards.
TEST_F(AudioSystemApiSafeWrapperTest, InitDropsEventsTheReplacedApiHadNotDeliveredYet) {
  // The API queue handles the notification; its events then wait on the
  // main queue behind the task running there.
  const auto reach_main_queue = [this] {
    hw_.FlushNotifications();
    RunOnAudioApiQueue([] {});
  };
  // Everything here runs inside one main-queue task, so the unplug and plug events can only reach
  // the main queue after Init has run.
  tamrel::test::RunOnQueue(*MainQueue(), [&] {
    hw_.UnplugDevice(built_in_);
    reach_main_queue();
    hw_.PlugDevice(built_in_);
    reach_main_queue();
    wrapper_->Init();
  });
  SettleDeviceEvents();
  EXPECT_EQ(std::vector<std::string>(), observer_.events());

  // The new API's own events pass.
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Input("USB", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"added " + std::to_string(usb) + " USB/1 type 6"}),
            observer_.events());
}

// Getters on two threads race setters and events; ThreadSanitizer watches.
TEST_F(AudioSystemApiSafeWrapperTest, GettersRaceSettersAndEvents) {
  // A duplex device, so both directions have a second id to alternate with built_in_.
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Duplex("USB", "usb", kAudioDeviceTransportTypeUSB));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // Two reader threads call getters with no locking of their own, while the loop below writes.
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        wrapper_->GetVolume(1);
        wrapper_->IsMute(0);
        wrapper_->GetVolumeDB(1);
        wrapper_->GetApplicationPlayVolume();
        wrapper_->GetDeviceBoostInfo();
      }
    });
  }
  // Each round switches both current devices, sets values, flips hardware mute and posts a volume
  // event to the API queue, so cache writes, event handling and reads overlap.
  for (int i = 0; i < 50; ++i) {
    const AudioObjectID id = i % 2 ? usb : built_in_;
    wrapper_->OnCurrentDeviceChanged(Named(DeviceInfo(id, 1)));
    wrapper_->OnCurrentDeviceChanged(Named(DeviceInfo(id, 0)));
    wrapper_->SetVolume(i % 2, static_cast<uint32_t>(i));
    wrapper_->Mute(1, i % 3 == 0);
    hw_.SetMute(id, kInputScope, 0, i % 2 == 0);
    AudioApiQueue()->PostTask(
        FROM_HERE,
        base::BindOnce([](AudioSystemApiSafeWrapper* wrapper, AudioObjectID id,
                          int volume) { wrapper->OnVolumeChanged(DeviceInfo(id, 1), volume); },
                       base::Unretained(wrapper_.get()), id, i));
  }
  // The readers stop and are joined before the clock moves, so Pass runs only the queued work.
  done.store(true);
  for (std::thread& reader : readers)
    reader.join();
  Pass(2000);
  // Only that some event got through is checked; the race itself is left to the sanitizer.
  EXPECT_FALSE(observer_.events().empty());
}

}  // namespace
}  // namespace tamrel::audio
