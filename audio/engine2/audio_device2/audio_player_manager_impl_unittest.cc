/*
 * Tests the speaker manager on a simulated machine through the test's own safe wrapper. Each test
 * builds the manager on the main queue and drives device changes through the simulated hardware or
 * the config center. It then settles pending device events and checks what a SpeakerEventLog
 * observer heard, the current device and the log lines. The fixture destroys the manager on the
 * main queue and removes the override keys it may have set, so later tests start from the
 * defaults.
 */
#include "audio/engine2/audio_device2/audio_player_manager_impl.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_common_wrapper_test.h"
#include "audio/engine2/audio_device2/audio_player_common_wrapper_impl.h"
#include "tamrel_base/config_center/config_center.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::DeviceConfig;
using test::SettleDeviceEvents;

// Turns an AudioConfigKeys index into the desktop key name the config center stores.
std::string DesktopKey(size_t index) {
  return AudioConfigKeys::GetDesktopKeys()[index];
}

// Writes what it hears as text, e.g. "added 42", "changed 40 -> 42".
class SpeakerEventLog : public AudioSpeakerObserver, public test::EventLines {
 public:
  // When on_change is given, it runs after each properties-changed line, so a test can append what
  // it observes at that moment.
  explicit SpeakerEventLog(std::function<void(std::vector<std::string>&)> on_change = nullptr)
      : on_change_(std::move(on_change)) {}
  void OnSpeakerAdded(const AudioDeviceInfo& device) override { Add("added " + device.id); }
  void OnSpeakerRemoved(const AudioDeviceInfo& device) override { Add("removed " + device.id); }
  void OnDefaultSpeakerChanged(const AudioDeviceInfo& device) override {
    Add("default " + device.id);
  }
  void OnSpeakerPropertiesChanged(const AudioDeviceInfo& from, const AudioDeviceInfo& to) override {
    Add("changed " + from.id + " -> " + to.id);
    if (on_change_)
      Edit(on_change_);
  }
  void OnSpeakerHardwareVolumeChanged(const AudioDeviceInfo& device, uint32_t volume) override {
    // Records the direction as well, so a test can see that a device-less event arrives with the
    // default record.
    Add("volume '" + device.id + "' " + std::to_string(volume) + " dir " +
        std::to_string(device.direction));
  }
  void OnSpeakerHardwareMuteChanged(const AudioDeviceInfo& device, bool mute) override {
    Add("mute '" + device.id + "' " + (mute ? "on" : "off"));
  }
  void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                  bool mute) override {
    Add("app " + device.id + " " + std::to_string(volume) + (mute ? " muted" : ""));
  }

 private:
  std::function<void(std::vector<std::string>&)> on_change_;
};

// The speaker manager on the simulated machine, through a safe wrapper of
// the test's own; a fake microphone manager stands by.
class AudioPlayerManagerTest : public test::CommonWrapperTest {
 protected:
  // The wrapper is initialised and its first device events are settled before any test makes a
  // manager.
  AudioPlayerManagerTest() {
    api_->Init();
    SettleDeviceEvents();
  }
  ~AudioPlayerManagerTest() override {
    // The manager is released on the main queue, where it was made, and its pending events are
    // settled before the override keys are cleared.
    OnMain([this] { manager_.reset(); });
    SettleDeviceEvents();
    for (size_t key : {AudioConfigKeys::kSpeakerSwitchStrategy,
                       AudioConfigKeys::kDisableHdmiAudioDevice}) {
      ConfigCenter::GetInstance()->Remove(DesktopKey(key), ConfigLevel::kOverride);
    }
    SettleDeviceEvents();
  }

  // The observer is added after Init in the same main-queue task, so nothing Init itself raises
  // appears in events_.
  void MakeManager() {
    OnMain([this] {
      manager_ = AudioPlayerManagerImpl::Create(api_);
      manager_->Init();
      manager_->AddObserver(events_);
    });
  }
  AudioDeviceInfo Current() {
    return OnMain([this] { return manager_->GetCurrentDevice(); });
  }
  // Observers are notified only when SetInt reports that the value was stored.
  static void SetKey(size_t key, int64_t value) {
    ConfigCenter* center = ConfigCenter::GetInstance();
    if (center->SetInt(DesktopKey(key), value, ConfigLevel::kOverride))
      center->NotifyObservers(DesktopKey(key));
  }

  const std::shared_ptr<AudioSystemApiSafeWrapper> api_ =
      std::make_shared<AudioSystemApiSafeWrapper>();
  std::shared_ptr<SpeakerEventLog> events_ = std::make_shared<SpeakerEventLog>();
  std::shared_ptr<AudioPlayerManagerImpl> manager_;
};

// Strategy 2 makes the manager switch to a newly added headset, while strategy 0 keeps the
// built-in speaker. Both passes share one fixture, and each pass resets the manager at its end.
TEST_F(AudioPlayerManagerTest, FollowsAPluggedInHeadsetAsTheStrategySays) {
  for (int64_t strategy : {2, 0}) {
    SCOPED_TRACE(strategy);
    SetKey(AudioConfigKeys::kSpeakerSwitchStrategy, strategy);
    // Heard at the change: the safe wrapper's output volume, that of the
    // current device it was told.
    events_ = std::make_shared<SpeakerEventLog>([this](std::vector<std::string>& events) {
      events.push_back("wrapper volume " + std::to_string(api_->GetVolume(0)));
    });
    // Log lines written before this point belong to the previous pass and are skipped.
    const size_t from = log_.count();
    MakeManager();
    EXPECT_EQ(std::to_string(built_in_), Current().id);
    // The uid carries the strategy, so the second pass adds a distinct device.
    DeviceConfig headset = DeviceConfig::Output("USB Headset", "usb" + std::to_string(strategy),
                                                kAudioDeviceTransportTypeUSB);
    // A scalar of 0.8 reads back as 80 through GetVolume(0).
    headset.volume = 0.8f;
    const AudioObjectID usb = hw_.AddDevice(headset);
    SettleDeviceEvents();
    const std::string id = std::to_string(usb);
    EXPECT_EQ(1u, log_.LinesContaining("[audio_log][audio-device]System add new speaker: USB "
                                       "Headset, id: " + id,
                                       from)
                      .size());
    if (strategy == 0) {
      EXPECT_EQ((std::vector<std::string>{"added " + id}), events_->events());
      EXPECT_EQ(std::to_string(built_in_), Current().id);
    } else {
      EXPECT_EQ((std::vector<std::string>{"added " + id,
                                          "changed " + std::to_string(built_in_) + " -> " + id,
                                          "wrapper volume 80"}),
                events_->events());
      EXPECT_EQ(id, Current().id);
      EXPECT_EQ(1u, log_.LinesContaining("[audio_log][audio-device]Current speaker changed from: "
                                         "Built-in to: USB Headset",
                                         from)
                        .size());
    }
    // Removing a device that is not selected changes nothing.
    const AudioObjectID other = hw_.AddDevice(DeviceConfig::Output(
        "Other", "other" + std::to_string(strategy), kAudioDeviceTransportTypeUSB));
    SettleDeviceEvents();
    const AudioDeviceInfo current = Current();
    // Unplugs whichever of the two new devices is not current. That is the other device in both
    // passes, because it is never selected.
    hw_.UnplugDevice(current.id == std::to_string(other) ? usb : other);
    SettleDeviceEvents();
    EXPECT_EQ(current, Current());
    OnMain([this] { manager_.reset(); });
  }
}

// Init logs one line listing every speaker in order. The USB speaker added before the manager gets
// the id that follows the built-in one.
TEST_F(AudioPlayerManagerTest, LogsTheDeviceListOfInit) {
  hw_.AddDevice(DeviceConfig::Output("USB Speaker", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  MakeManager();
  const auto lines = log_.LinesContaining("current speaker list: ");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("current speaker list: [Built-in, " + std::to_string(built_in_) +
                ", 1, LabBuiltIn] [USB Speaker, " + std::to_string(built_in_ + 1) + ", 0, Usb] ",
            test::LoggedMessage(lines[0].text));
}

// An expected device is selected at once, even a virtual one. Setting the HDMI-disable key then
// makes the manager reselect, back to the built-in speaker, and log the new setting.
TEST_F(AudioPlayerManagerTest, ReselectsOnTheHdmiKeyAndHonoursAnExpectedDevice) {
  MakeManager();
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  SettleDeviceEvents();
  EXPECT_EQ(std::to_string(built_in_), Current().id);
  // Direction 0 marks the record as an output.
  AudioDeviceInfo expected = test::DeviceInfo(virtual_device, 0);
  expected.type = kAudioDeviceTypeVirtual;
  OnMain([&] { manager_->SetExpectedDevice(expected); });
  EXPECT_EQ(expected, Current());
  SetKey(AudioConfigKeys::kDisableHdmiAudioDevice, 1);
  SettleDeviceEvents();
  EXPECT_EQ(std::to_string(built_in_), Current().id);
  EXPECT_TRUE(log_.HasLineContaining("disable hdmi speaker: true"));
}

// The manager hears the microphone manager's event exactly once, yet its current speaker stays the
// same.
TEST_F(AudioPlayerManagerTest, ObservesTheMicrophoneManagerWithoutFollowingIt) {
  MakeManager();
  const AudioDeviceInfo speaker = Current();
  int heard_by_manager = 0;
  OnMain([&] {
    microphones_->RaiseToObservers([&](AudioMicrophoneObserver& observer) {
      // Counts only the callback addressed to the manager among the fake's observers.
      if (&observer == static_cast<AudioMicrophoneObserver*>(manager_.get()))
        ++heard_by_manager;
      observer.OnMicrophonePropertiesChanged(test::FakeDevice("61", "Microphone A", 1),
                                             test::FakeDevice("62", "Microphone B", 1));
    });
  });
  EXPECT_EQ(1, heard_by_manager);
  EXPECT_EQ(speaker, Current());
}

// A twice-added observer hears each event once, while the expired and the removed observers hear
// nothing. Input-device events are filtered out.
TEST_F(AudioPlayerManagerTest, TellsEachLiveObserverOnceAndOnlyOfOutputs) {
  MakeManager();
  auto twice = std::make_shared<SpeakerEventLog>();
  auto gone = std::make_shared<SpeakerEventLog>();
  auto removed = std::make_shared<SpeakerEventLog>();
  OnMain([&] {
    manager_->AddObserver(twice);
    manager_->AddObserver(twice);
    manager_->AddObserver(gone);
    manager_->AddObserver(removed);
    manager_->RemoveObserver(removed);
  });
  gone.reset();
  AudioDeviceInfo input = test::DeviceInfo(77, 1);
  AudioDeviceInfo output = test::DeviceInfo(78, 0);
  OnMain([&] {
    // No device, so this is reported with an empty id and direction 0.
    manager_->OnVolumeChanged(std::nullopt, 30);
    manager_->OnMuteChanged(output, true);
    manager_->OnVolumeChanged(input, 40);
    // A default change to an input device produces no speaker event.
    manager_->OnDefaultDeviceChanged(input);
    manager_->OnApplicationVolumeChanged(output, 55, true);
    manager_->OnApplicationVolumeChanged(input, 56, false);
  });
  // Only three of the six calls reach the observers, and each appears once despite the double
  // registration.
  EXPECT_EQ((std::vector<std::string>{"volume '' 30 dir 0", "mute '78' on", "app 78 55 muted"}),
            twice->events());
  EXPECT_TRUE(removed->events().empty());
}

// The input device is ignored: the values land on the built-in speaker's output scope and read
// back unchanged.
TEST_F(AudioPlayerManagerTest, SetsTheOutputSideWhateverDeviceIsPassed) {
  MakeManager();
  const AudioDeviceInfo any_input = test::DeviceInfo(99, 1);
  OnMain([&] {
    manager_->SetVolume(any_input, 30);
    manager_->SetMute(any_input, true);
    manager_->SetApplicationPlayVolume(any_input, 70);
    manager_->SetApplicationPlayMuteState(any_input, true);
  });
  SettleDeviceEvents();
  const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar,
                                          kAudioObjectPropertyScopeOutput, 0};
  // Volume 30 is stored as the scalar 0.3 on the built-in device.
  EXPECT_NEAR(0.3f, hw_.Value<Float32>(built_in_, volume).value_or(-1), 1e-6);
  OnMain([&] {
    EXPECT_EQ(30u, manager_->GetVolume(any_input));
    EXPECT_TRUE(manager_->IsMute(any_input));
    EXPECT_EQ(70u, manager_->GetApplicationPlayVolume(any_input));
    EXPECT_TRUE(manager_->GetApplicationPlayMuteState(any_input));
  });
}

// After the headset arrives, the player restarts on it only once the debounce elapses. There is
// still one start at 199 ms and there are two at 200 ms, the second on the headset.
TEST_F(AudioPlayerManagerTest, RestartsItsPlayerOnTheNewSpeaker) {
  InstallFakes();
  MakeManager();
  SetAudioDeviceManagers(microphones_, manager_);
  auto player = std::static_pointer_cast<AudioPlayerCommonWrapperImpl>(manager_->GetPlayer());
  auto owner = std::make_shared<test::RecordingWrapperObserver<AudioPlayerObserver>>();
  OnMain([&] {
    player->SetObserver(owner);
    player->Start();
  });
  SettleDeviceEvents();
  EXPECT_EQ(1, fake_player_->start_count());
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Output("USB Headset", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  AdvanceMs(199);
  EXPECT_EQ(1, fake_player_->start_count());
  AdvanceMs(1);
  EXPECT_EQ(2, fake_player_->start_count());
  EXPECT_EQ(std::to_string(usb), player->device().device.id);
  OnMain([&] { player->Stop(); });
  SettleDeviceEvents();
}

// After the reset, a new device reaches no observer, so the manager's registrations do not outlive
// it.
TEST_F(AudioPlayerManagerTest, ADestroyedManagerHearsNothingMore) {
  MakeManager();
  OnMain([this] { manager_.reset(); });
  hw_.AddDevice(DeviceConfig::Output("USB Headset", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  EXPECT_TRUE(events_->events().empty());
}

}  // namespace
}  // namespace tamrel::audio
