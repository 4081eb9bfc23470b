/*
 * Tests AudioSystemApiMac against the simulated hardware hw_ from the fixture base. The API is
 * made, initialised and destroyed on the audio API queue, and setters and monitoring calls run
 * there too. Getters are called straight from the test thread, as the header allows. Every
 * observer callback is recorded as a string, and TearDown checks that each one came from the
 * queue's thread.
 */
#include "audio/engine2/audio_device2/mac/audio_system_api_mac.h"

#include <string>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::DeviceConfig;
using test::AudioApiQueue;
using test::DeviceInfo;
using test::kInputScope;
using test::kOutputScope;
using test::RecordingSystemApiObserver;
using test::RunOnAudioApiQueue;
using test::SettleDeviceEvents;

class AudioSystemApiMacTest : public test::AudioDeviceLayerTest {
 protected:
  // Construction and Init run on the queue. The settle afterwards handles events from setup before
  // any test body runs.
  void SetUp() override {
    api_ = RunOnAudioApiQueue([this] { return AudioSystemApiMac::Create(observer_); });
    RunOnAudioApiQueue([this] { api_->Init(); });
    SettleDeviceEvents();
  }
  // The API is destroyed on the queue before the thread check, so callbacks raised during teardown
  // are checked too.
  void TearDown() override {
    RunOnAudioApiQueue([this] { api_.reset(); });
    SettleDeviceEvents();
    for (base::PlatformThreadId thread : observer_->threads())
      EXPECT_EQ(api_queue_thread_, thread);
  }

  // Decimal, the same form the API writes into AudioDeviceInfo ids.
  std::string Id(AudioObjectID id) { return std::to_string(id); }

  std::shared_ptr<RecordingSystemApiObserver> observer_ =
      std::make_shared<RecordingSystemApiObserver>();
  std::shared_ptr<AudioSystemApi> api_;
  // Captured once by running a task on the queue. It is compared against each thread the observer
  // recorded.
  const base::PlatformThreadId api_queue_thread_ =
      RunOnAudioApiQueue([] { return base::PlatformThread::CurrentId(); });
};

// Covers the three outcomes of GetVolumeDB: a full range with the 48-step arithmetic, a missing
// range that fills only the current level, and an unreadable record that answers the default.
TEST_F(AudioSystemApiMacTest, VolumeDbInfoFromTheDecibelRange) {
  DeviceConfig ranged = DeviceConfig::Output("Ranged", "r", kAudioDeviceTransportTypeUSB);
  ranged.volume_range_db = {-40, 8};
  const AudioObjectID ranged_id = hw_.AddDevice(ranged);
  hw_.SetValue(ranged_id, {kAudioDevicePropertyVolumeDecibels, kOutputScope, 0}, Float32{-12.5f});
  const AudioObjectID rangeless =
      hw_.AddDevice(DeviceConfig::Output("Plain", "p", kAudioDeviceTransportTypeUSB));
  hw_.SetPropertyPresent(rangeless, {kAudioDevicePropertyVolumeRangeDecibels, kOutputScope, 0},
                         false);
  hw_.SetValue(rangeless, {kAudioDevicePropertyVolumeDecibels, kOutputScope, 0}, Float32{-3});

  VolumeDBInfo info = api_->GetVolumeDB(DeviceInfo(ranged_id, 0));
  EXPECT_EQ(-12.5f, info.current_db);
  EXPECT_EQ(-40.0f, info.min_db);
  EXPECT_EQ(8.0f, info.max_db);
  EXPECT_FLOAT_EQ(1.0f, info.step_db);
  EXPECT_FLOAT_EQ(-25.6f, info.default_db);

  info = api_->GetVolumeDB(DeviceInfo(rangeless, 0));
  // Without a range only current_db is read. The other four fields keep their default of -1.
  EXPECT_EQ((VolumeDBInfo{-3.0f, -1.0f, -1.0f, -1.0f, -1.0f}), info);

  AudioDeviceInfo not_a_number = DeviceInfo(ranged_id, 0);
  not_a_number.id = "speaker";
  EXPECT_EQ(VolumeDBInfo(), api_->GetVolumeDB(not_a_number));
  // The input side of an output-only device is no device either.
  EXPECT_EQ(VolumeDBInfo(), api_->GetVolumeDB(DeviceInfo(ranged_id, 1)));
}

// The fixed answers hold for a real device and an empty info alike. The empty info is also
// unreadable, so volume reads answer 0 and mute reads false.
TEST_F(AudioSystemApiMacTest, FixedAnswersAndDeviceAccess) {
  const AudioDeviceInfo speaker = DeviceInfo(built_in_, 0);
  for (const AudioDeviceInfo& device : {speaker, AudioDeviceInfo()}) {
    EXPECT_EQ(100u, api_->GetApplicationPlayVolume(device));
    EXPECT_FALSE(api_->GetApplicationPlayMuteState(device));
    EXPECT_TRUE(api_->GetHardwareGainEnabled(device));
    EXPECT_EQ(DeviceBoostInfo(), api_->GetDeviceBoostInfo(device));
  }
  RunOnAudioApiQueue([&] {
    api_->SetVolume(speaker, 30);
    api_->SetVolumeDB(speaker, -7.0f);
  });
  EXPECT_EQ(30u, api_->GetVolume(speaker));
  EXPECT_EQ(-7.0f, api_->GetVolumeDB(speaker).current_db);
  RunOnAudioApiQueue([&] { api_->SetMute(speaker, true); });
  EXPECT_TRUE(api_->IsMute(speaker));
  EXPECT_FALSE(api_->IsMute(DeviceInfo(built_in_, 1)));
  EXPECT_EQ(0u, api_->GetVolume(AudioDeviceInfo()));
  EXPECT_FALSE(api_->IsMute(AudioDeviceInfo()));
}

// The removal strings carry type 0 because InfoOfGoneDevice fills only the id, name and direction
// of a device that can no longer be read.
TEST_F(AudioSystemApiMacTest, ADuplexDeviceArrivesTwiceAndLeavesByName) {
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Duplex("USB", "usb", kAudioDeviceTransportTypeUSB));
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"added " + Id(usb) + " USB/1 type 6",
                                      "added " + Id(usb) + " USB/0 type 6"}),
            observer_->events());
  observer_->Clear();
  // Once unplugged the device cannot be read, yet its removal names it.
  hw_.UnplugDevice(usb);
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"removed " + Id(usb) + " USB/1 type 0",
                                      "removed " + Id(usb) + " USB/0 type 0"}),
            observer_->events());
}

// Switching the data source of a monitored built-in output is reported as a removal followed by an
// addition of the same id with a different type.
TEST_F(AudioSystemApiMacTest, HeadphonesTurnTheBuiltInOutputIntoAJackDevice) {
  RunOnAudioApiQueue([this] { api_->StartDeviceMonitoring(DeviceInfo(built_in_, 0)); });
  hw_.SetDataSource(built_in_, kOutputScope, audio_hw_sim::kDataSourceHeadphones);
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"removed " + Id(built_in_) + " Built-in/0 type 1 default",
                                      "added " + Id(built_in_) + " Built-in/0 type 2 default"}),
            observer_->events());
}

// The mute change is on the input scope only, so only the input reports it. The sample rate change
// reaches both sides, input first, as OnSampleRateChanged tries direction 1 before 0.
TEST_F(AudioSystemApiMacTest, MonitoredDeviceEvents) {
  RunOnAudioApiQueue([this] {
    api_->StartDeviceMonitoring(DeviceInfo(built_in_, 1));
    api_->StartDeviceMonitoring(DeviceInfo(built_in_, 0));
  });
  hw_.SetMute(built_in_, kInputScope, 0, true);
  hw_.SetSampleRate(built_in_, 44100);
  SettleDeviceEvents();
  const std::string input = Id(built_in_) + " Built-in/1 type 1 default";
  const std::string output = Id(built_in_) + " Built-in/0 type 1 default";
  EXPECT_EQ((std::vector<std::string>{"mute " + input + " = 1", "rate " + input + " = 44100",
                                      "rate " + output + " = 44100"}),
            observer_->events());
  observer_->Clear();

  // Volume is polled.
  hw_.SetVolume(built_in_, kOutputScope, 0, 0.25f);
  // Volume is not a listener event. Advancing the clock lets the poll notice 0.25, which is
  // reported as 25.
  clock_.Advance(base::TimeDelta::FromSeconds(2));
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"volume " + output + " = 25"}), observer_->events());
  observer_->Clear();

  // A mute event of a direction that is neither raises nothing.
  RunOnAudioApiQueue([this] {
    static_cast<AudioSystemApiMac*>(api_.get())->OnMuteChanged(built_in_, 2);
    static_cast<AudioSystemApiMac*>(api_.get())->OnVolumeChanged(built_in_, 2, 10);
  });
  EXPECT_TRUE(observer_->events().empty());

  RunOnAudioApiQueue([this] {
    api_->StopDeviceMonitoring(DeviceInfo(built_in_, 1));
    api_->StopDeviceMonitoring(DeviceInfo(built_in_, 0));
    // Once both sides stop being monitored, polling ends, and the later mute change raises
    // nothing.
    EXPECT_FALSE(static_cast<AudioSystemApiMac*>(api_.get())->monitor()->IsPolling());
  });
  hw_.SetMute(built_in_, kInputScope, 0, false);
  SettleDeviceEvents();
  EXPECT_TRUE(observer_->events().empty());
}

// A malformed id is rejected before it reaches the monitor, with one warning that carries the id
// and name.
TEST_F(AudioSystemApiMacTest, InvalidIdsAreNotMonitored) {
  tamrel::test::ScopedLogSinkCapture capture;
  AudioDeviceInfo device = DeviceInfo(built_in_, 1);
  device.id = "12x";
  device.name = "Odd";
  RunOnAudioApiQueue([&] { api_->StartDeviceMonitoring(device); });
  EXPECT_EQ(1u, test::CountLinesWith(
                    capture, "[audio_log][audio-device]Invalid device info id:12x name:Odd\n"));
  RunOnAudioApiQueue([this] {
    EXPECT_EQ(3u, static_cast<AudioSystemApiMac*>(api_.get())->monitor()->listeners().size());
  });
}

// Both defaults move to the continuity device, but only the output change reaches the observer.
TEST_F(AudioSystemApiMacTest, ContinuityDeviceIsADefaultOutputButNoDefaultInput) {
  const AudioObjectID phone = hw_.AddDevice(
      DeviceConfig::Duplex("Phone", "phone", kAudioDeviceTransportTypeContinuityCapture));
  SettleDeviceEvents();
  observer_->Clear();
  hw_.SetDefaultDevice(kInputScope, phone);
  hw_.SetDefaultDevice(kOutputScope, phone);
  SettleDeviceEvents();
  EXPECT_EQ((std::vector<std::string>{"default " + Id(phone) + " Phone/0 type 0 default"}),
            observer_->events());
}

// With the USB device as default input it leads the input list with its flag set, while the
// built-in stays first among outputs. Directions other than 0 and 1 give empty lists.
TEST_F(AudioSystemApiMacTest, DeviceListsPutTheDefaultFirst) {
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Duplex("USB", "usb", kAudioDeviceTransportTypeUSB));
  hw_.SetDefaultDevice(kInputScope, usb);
  std::vector<AudioDeviceInfo> inputs = GetDeviceList(1);
  ASSERT_EQ(2u, inputs.size());
  EXPECT_EQ(Id(usb), inputs[0].id);
  EXPECT_TRUE(inputs[0].flag);
  EXPECT_EQ(1, inputs[0].direction);
  std::vector<AudioDeviceInfo> outputs = GetDeviceList(0);
  ASSERT_EQ(2u, outputs.size());
  EXPECT_EQ(Id(built_in_), outputs[0].id);
  EXPECT_TRUE(GetDeviceList(5).empty());
  EXPECT_TRUE(GetDeviceList(-1).empty());
}

}  // namespace
}  // namespace tamrel::audio
