/*
 * Tests the microphone selector's fallback and the microphone manager on the simulated machine
 * through a safe wrapper of the test's own. MicrophoneEventLog turns observer calls into text
 * lines, and the fixture makes the manager on the main queue and can start its recorder wrapper on
 * the fake platform recorder. The cases cover following a plugged-in microphone, the switch
 * strategy and HDMI keys, recovery after falling back to no microphone, event filtering,
 * device-side addressing, and the device service running on the library's own managers.
 */
#include "audio/engine2/audio_device2/audio_recorder_manager_impl.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_common_wrapper_test.h"
#include "audio/engine2/audio_device2/audio_device_selector.h"
#include "audio/engine2/audio_device2/audio_device_service_impl2.h"
#include "audio/engine2/audio_device2/audio_player_manager_impl.h"
#include "audio/engine2/audio_device2/audio_recorder_common_wrapper_impl.h"
#include "tamrel_base/config_center/config_center.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::DeviceConfig;
using test::SettleDeviceEvents;

// Writes what it hears as text, e.g. "added 42", "changed 40 -> 42".
class MicrophoneEventLog : public AudioMicrophoneObserver, public test::EventLines {
 public:
  void OnMicrophoneAdded(const AudioDeviceInfo& device) override { Add("added " + device.id); }
  void OnMicrophoneRemoved(const AudioDeviceInfo& device) override {
    Add("removed " + device.id);
  }
  void OnDefaultMicrophoneChanged(const AudioDeviceInfo& device) override {
    Add("default " + device.id);
  }
  void OnMicrophonePropertiesChanged(const AudioDeviceInfo& from,
                                     const AudioDeviceInfo& to) override {
    // The source id is quoted so that an empty one shows as ''.
    Add("changed '" + from.id + "' -> " + to.id);
  }
  void OnMicrophoneHardwareVolumeChanged(const AudioDeviceInfo& device, uint32_t volume) override {
    Add("volume " + device.id + " " + std::to_string(volume));
  }
  void OnMicrophoneHardwareMuteChanged(const AudioDeviceInfo& device, bool mute) override {
    Add("mute " + device.id + (mute ? " on" : " off"));
  }
  void OnMicrophoneBoostLevelChanged(const AudioDeviceInfo& device,
                                     const DeviceBoostInfo& info) override {
    Add("boost " + device.id + " " + std::to_string(static_cast<int>(info.current_level)));
  }
};

class ListenerLog : public RecorderStartStopListener {
 public:
  // Both calls count the same, so any call at all makes calls nonzero.
  void OnRecorderStart() override { ++calls; }
  void OnRecorderStop() override { ++calls; }
  std::atomic<int> calls{0};
};

AudioDeviceInfo Microphone(const std::string& id, int32_t type) {
  AudioDeviceInfo device;
  device.id = id;
  device.name = "Mic " + id;
  // Direction 1 marks these records as microphones.
  device.direction = 1;
  device.type = type;
  return device;
}

// Removing the only microphone leaves the empty record with direction 1. With only an excluded
// virtual microphone listed, that one is selected anyway.
TEST(AudioMicrophoneSelectorTest, FallsBackToTheEmptyMicrophoneRecord) {
  const AudioDeviceInfo usb = Microphone("41", kAudioDeviceTypeUsb);
  AudioMicrophoneSelector selector;
  selector.SetDisableHdmi(false);
  selector.Init({usb});
  // The list still holds the microphone that went: no other is left.
  selector.OnDeviceRemoved(usb);
  AudioDeviceInfo empty;
  empty.direction = 1;
  EXPECT_EQ(empty, selector.GetSelectedDevice());
  // Only excluded microphones left: the first listed one.
  selector.SetExpectedDevice(usb);
  const AudioDeviceInfo virtual_mic = Microphone("43", kAudioDeviceTypeVirtual);
  selector.UpdateDeviceList({virtual_mic});
  selector.OnDeviceRemoved(usb);
  EXPECT_EQ(virtual_mic, selector.GetSelectedDevice());
}

// The library's own managers live as long as the process and would go on
// hearing the simulated hardware and the HDMI key in later cases: this stops
// them listening when it goes (while no test managers are installed).
class OwnManagersDetacher {
 public:
  OwnManagersDetacher() = default;
  OwnManagersDetacher(const OwnManagersDetacher&) = delete;
  OwnManagersDetacher& operator=(const OwnManagersDetacher&) = delete;
  ~OwnManagersDetacher() {
    // dynamic_pointer_cast yields null when no such manager is installed, and Detach then does
    // nothing.
    Detach(std::dynamic_pointer_cast<AudioRecorderManagerImpl>(GetAudioRecorderManager()));
    Detach(std::dynamic_pointer_cast<AudioPlayerManagerImpl>(GetAudioPlayerManager()));
  }

 private:
  template <typename Manager>
  static void Detach(const std::shared_ptr<Manager>& manager) {
    if (!manager)
      return;
    AudioSystemApiSafeWrapper::GetInstance()->RemoveDeviceObserver(manager.get());
    ConfigCenter::GetInstance()->RemoveObserver(AudioDeviceManagerCore::HdmiKey(), manager);
  }
};

// The microphone manager on the simulated machine, through a safe wrapper of
// the test's own.
class AudioRecorderManagerTest : public test::CommonWrapperTest {
 protected:
  AudioRecorderManagerTest() {
    // The test's safe wrapper is initialized and its device events settled before any manager is
    // made.
    api_->Init();
    SettleDeviceEvents();
  }
  ~AudioRecorderManagerTest() override {
    // The manager is dropped on the main queue and its events settled before the override keys are
    // removed, so later cases see the default configuration.
    OnMain([this] { manager_.reset(); });
    SettleDeviceEvents();
    for (size_t key : {AudioConfigKeys::kMicrophoneSwitchStrategy,
                       AudioConfigKeys::kDisableHdmiAudioDevice}) {
      ConfigCenter::GetInstance()->Remove(DesktopKey(key), ConfigLevel::kOverride);
    }
  }
  static std::string DesktopKey(size_t index) {
    return AudioConfigKeys::GetDesktopKeys()[index];
  }
  static void SetKey(size_t key, int64_t value) {
    ConfigCenter* center = ConfigCenter::GetInstance();
    // Observers are notified only when SetInt reports success.
    if (center->SetInt(DesktopKey(key), value, ConfigLevel::kOverride))
      center->NotifyObservers(DesktopKey(key));
  }
  void MakeManager() {
    OnMain([this] {
      manager_ = AudioRecorderManagerImpl::Create(api_);
      manager_->Init();
      // The observer is added after Init, so events_ hears only the events that follow it.
      manager_->AddObserver(events_);
    });
  }
  AudioDeviceInfo Current() {
    return OnMain([this] { return manager_->GetCurrentDevice(); });
  }
  // Starts the manager's recorder wrapper on the fake platform recorder.
  std::shared_ptr<AudioRecorderCommonWrapperImpl> StartRecorder() {
    // Installing this manager as the process's microphone manager makes the wrapper follow its
    // current microphone. The cast holds because Init makes an AudioRecorderCommonWrapperImpl.
    SetAudioDeviceManagers(manager_, speakers_);
    auto recorder =
        std::static_pointer_cast<AudioRecorderCommonWrapperImpl>(manager_->GetRecorder());
    OnMain([&] {
      recorder->SetObserver(owner_);
      recorder->Start();
    });
    SettleDeviceEvents();
    return recorder;
  }

  const std::shared_ptr<AudioSystemApiSafeWrapper> api_ =
      std::make_shared<AudioSystemApiSafeWrapper>();
  const std::shared_ptr<MicrophoneEventLog> events_ = std::make_shared<MicrophoneEventLog>();
  const std::shared_ptr<test::RecordingWrapperObserver<AudioRecorderObserver>> owner_ =
      std::make_shared<test::RecordingWrapperObserver<AudioRecorderObserver>>();
  std::shared_ptr<AudioRecorderManagerImpl> manager_;
};

TEST_F(AudioRecorderManagerTest, FollowsAPluggedInMicrophoneAndRestartsTheRecorderOnIt) {
  InstallFakes();
  MakeManager();
  EXPECT_EQ(std::to_string(built_in_), Current().id);
  auto recorder = StartRecorder();
  EXPECT_EQ(1, fake_recorder_->start_count());
  DeviceConfig usb = DeviceConfig::Input("USB Mic", "usb", kAudioDeviceTransportTypeUSB);
  usb.volume = 0.8f;
  const std::string id = std::to_string(hw_.AddDevice(usb));
  SettleDeviceEvents();
  // Plugging in the USB microphone yields an add and then a switch of the current microphone from
  // the built-in one.
  EXPECT_EQ((std::vector<std::string>{"added " + id,
                                      "changed '" + std::to_string(built_in_) + "' -> " + id}),
            events_->events());
  EXPECT_EQ(id, Current().id);
  // The device's 0.8 volume reads as 80 through the safe wrapper, which now points at the USB
  // input.
  EXPECT_EQ(80u, api_->GetVolume(1));  // the safe wrapper's current input
  EXPECT_TRUE(log_.HasLineContaining("System add new microphone: USB Mic, id: " + id));
  EXPECT_TRUE(log_.HasLineContaining("Current microphone changed from: Built-in to: USB Mic"));
  // After the 200 ms debounce the recorder restarts on the USB microphone.
  AdvanceMs(200);
  EXPECT_EQ(2, fake_recorder_->start_count());
  EXPECT_EQ(id, recorder->device().device.id);
  OnMain([&] { recorder->Stop(); });
}

TEST_F(AudioRecorderManagerTest, SpeaksOfMicrophonesAndFollowsTheMicrophoneStrategy) {
  // With strategy 0 the built-in microphone stays current after the USB microphone is added.
  SetKey(AudioConfigKeys::kMicrophoneSwitchStrategy, 0);
  MakeManager();
  const auto lines = log_.LinesContaining("current micphone list: ");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("current micphone list: [Built-in, " + std::to_string(built_in_) + ", 1, LabBuiltIn] ",
            test::LoggedMessage(lines[0].text));
  EXPECT_TRUE(log_.HasLineContaining("[audio_log][audio-device]disable hdmi microphone: false"));
  hw_.AddDevice(DeviceConfig::Input("USB Mic", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  EXPECT_EQ(std::to_string(built_in_), Current().id);
  // Setting the HDMI key to 1 is logged as disabling HDMI microphones.
  SetKey(AudioConfigKeys::kDisableHdmiAudioDevice, 1);
  SettleDeviceEvents();
  EXPECT_TRUE(log_.HasLineContaining("[audio_log][audio-device]disable hdmi microphone: true"));
}

TEST_F(AudioRecorderManagerTest, AnnouncesTheNextMicrophoneAfterFallingBackToNone) {
  InstallFakes();
  const AudioObjectID only =
      hw_.AddDevice(DeviceConfig::Input("USB Mic", "usb", kAudioDeviceTransportTypeUSB));
  hw_.UnplugDevice(built_in_);
  SettleDeviceEvents();
  MakeManager();
  ASSERT_EQ(std::to_string(only), Current().id);
  auto recorder = StartRecorder();
  // A removal told while the system still lists the microphone.
  const AudioDeviceInfo gone = Current();
  // The removal is told directly while the system still lists the device. The manager falls back
  // to the empty record with direction 1, and the next plugged-in microphone is announced as a
  // change from ''.
  OnMain([&] { manager_->OnDeviceRemoved(gone); });
  EXPECT_EQ("", Current().id);
  EXPECT_EQ(1, Current().direction);
  const std::string next = std::to_string(
      hw_.AddDevice(DeviceConfig::Input("USB Mic 2", "usb2", kAudioDeviceTransportTypeUSB)));
  SettleDeviceEvents();
  EXPECT_EQ("changed '' -> " + next, events_->events().back());
  AdvanceMs(200);
  EXPECT_EQ(next, recorder->device().device.id);
  OnMain([&] { recorder->Stop(); });
}

TEST_F(AudioRecorderManagerTest, PassesOnlyInputEventsWithADevice) {
  MakeManager();
  const AudioDeviceInfo input = test::DeviceInfo(77, 1);
  const AudioDeviceInfo output = test::DeviceInfo(78, 0);
  DeviceBoostInfo boost;
  boost.current_level = 6;
  // Only the input device's volume, mute and boost reach the observers; events with no device or
  // with the output device produce nothing.
  OnMain([&] {
    manager_->OnVolumeChanged(std::nullopt, 30);
    manager_->OnMuteChanged(std::nullopt, true);
    manager_->OnVolumeChanged(output, 31);
    manager_->OnVolumeChanged(input, 32);
    manager_->OnMuteChanged(input, true);
    manager_->OnDeviceBoostInfoChanged(output, boost);
    manager_->OnDeviceBoostInfoChanged(input, boost);
  });
  EXPECT_EQ((std::vector<std::string>{"volume 77 32", "mute 77 on", "boost 77 6"}),
            events_->events());
}

TEST_F(AudioRecorderManagerTest, AddressesTheDevicesOwnSideAndIgnoresItForGainAndBoost) {
  MakeManager();
  const AudioDeviceInfo speaker = test::DeviceInfo(built_in_, 0);
  const AudioDeviceInfo anything = test::DeviceInfo(12345, 0);
  // With the built-in speaker current on the output side, setting decibels with the speaker record
  // writes the output-scope volume on the built-in device. Gain and boost answer the same as the
  // API's, whatever device is passed.
  api_->OnCurrentDeviceChanged(speaker);
  OnMain([&] {
    manager_->SetVolumeDB(speaker, -12.5f);
    manager_->SetHardwareGainEnabled(anything, true);
  });
  SettleDeviceEvents();
  const AudioObjectPropertyAddress output_db{kAudioDevicePropertyVolumeDecibels,
                                             kAudioObjectPropertyScopeOutput, 0};
  EXPECT_FLOAT_EQ(-12.5f, hw_.Value<Float32>(built_in_, output_db).value_or(0));
  OnMain([&] {
    EXPECT_EQ(api_->GetDeviceBoostInfo(), manager_->GetDeviceBoostInfo(anything));
    EXPECT_EQ(api_->GetHardwareGainEnabled(), manager_->GetHardwareGainEnabled(anything));
  });
}

// The device service on the library's own managers.
TEST_F(AudioRecorderManagerTest, TheServiceRunsOnTheRealManagers) {
  InstallFakes();
  SetAudioDeviceManagers(nullptr, nullptr);
  const OwnManagersDetacher detacher;
  auto service = AudioDeviceServiceImpl2::Create();
  ASSERT_TRUE(service);
  OnMain([&] { service->Init(); });
  SettleDeviceEvents();
  const auto recorder_line = log_.LinesContaining("Audio recorder manager initialized.");
  const auto speaker_line = log_.LinesContaining("Audio speaker manager initialized.");
  ASSERT_EQ(1u, recorder_line.size());
  ASSERT_EQ(1u, speaker_line.size());
  const auto lines = log_.lines();
  auto index_of = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const auto& line) { return line.text == text; }) -
           lines.begin();
  };
  // The recorder manager's "initialized" line comes before the speaker manager's.
  EXPECT_LT(index_of(recorder_line[0].text), index_of(speaker_line[0].text));

  EXPECT_TRUE(std::dynamic_pointer_cast<AudioRecorderManagerImpl>(GetAudioRecorderManager()));
  EXPECT_TRUE(std::dynamic_pointer_cast<AudioPlayerManagerImpl>(GetAudioPlayerManager()));

  // Every call of the getter hands the listener back to the service.
  std::shared_ptr<PlatformAudioRecorder> recorder;
  auto stranger = std::make_shared<ListenerLog>();
  OnMain([&] {
    // The stranger's listener is set between two GetRecorder calls. The second call takes the
    // listener back, so the stranger is never called.
    recorder = service->GetRecorder();
    GetAudioRecorderManager()->GetRecorder()->SetStartStopListener(stranger);
    recorder = service->GetRecorder();
  });
  ASSERT_TRUE(recorder);
  auto owner = std::make_shared<test::RecordingWrapperObserver<AudioRecorderObserver>>();
  OnMain([&] {
    recorder->SetObserver(owner);
    recorder->Start();
  });
  SettleDeviceEvents();
  // Starting the service's recorder starts the fake player once, and stopping the recorder stops
  // it.
  EXPECT_EQ(1, fake_player_->start_count());  // idle run
  EXPECT_TRUE(fake_player_->IsStarted());
  OnMain([&] { recorder->Stop(); });
  SettleDeviceEvents();
  EXPECT_FALSE(fake_player_->IsStarted());
  EXPECT_EQ(0, stranger->calls);
}

}  // namespace
}  // namespace tamrel::audio
