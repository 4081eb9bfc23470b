/*
 * Exercises the Core Audio property helpers against the simulated hardware, which a test
 * configures per device and per address: a property can be made absent or unsettable, or its size,
 * read or write calls made to fail, and calls into the hardware can be counted. Each test builds
 * its devices on reset hardware, changes one address at a time and checks both the status answered
 * and what ended up in the output. A sentinel value tells an untouched output from a written one.
 * Setter tests read the stored values back from the simulated hardware rather than through the
 * getters.
 */
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::ControlElements;
using audio_hw_sim::DeviceConfig;
using audio_hw_sim::Hardware;
using audio_hw_sim::PropertyFaults;

// Short names for the three scopes; some helpers, such as the UID and nominal rate getters, read
// global scope whatever scope is passed.
constexpr AudioObjectPropertyScope kPropGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kPropOutput = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kPropInput = kAudioObjectPropertyScopeInput;
// Sentinel stored before a call; finding it afterwards shows the call left the output alone.
constexpr uint32_t kUntouched = 0xABCD1234;

// Takes the element before the scope so most calls can leave the scope at its output default; the
// returned struct itself orders its fields selector, scope, element.
AudioObjectPropertyAddress At(AudioObjectPropertySelector selector,
                              AudioObjectPropertyElement element,
                              AudioObjectPropertyScope scope = kPropOutput) {
  return {selector, scope, element};
}

// Read faults on an address that stays present, so a helper passes its existence check and then
// gets the unspecified error from the read.
PropertyFaults ReadFails() {
  PropertyFaults faults;
  faults.get_error = kAudioHardwareUnspecifiedError;
  return faults;
}

class CoreAudioPropertiesTest : public ::testing::Test {
 protected:
  // Reset at both ends so each test starts from the reset hardware and leaves it that way for
  // whatever runs next.
  void SetUp() override { hw_.Reset(); }
  void TearDown() override { hw_.Reset(); }

  // An output device whose volume and mute controls sit on `controls`.
  AudioObjectID AddOutput(ControlElements controls) {
    DeviceConfig config = DeviceConfig::Output("Out", "out-uid", kAudioDeviceTransportTypeUSB);
    // Decides where volume and mute live: the tests below use kMain with element 0, kChannels with
    // elements 1 and 2, kMainAndChannels with all three, and kNone with none.
    config.controls = controls;
    return hw_.AddDevice(config);
  }

  Hardware& hw_ = Hardware::Get();
};

TEST_F(CoreAudioPropertiesTest, OptionalPropertiesAnswerZeroAndLeaveTheOutputAlone) {
  // No transport type, and no data source has been set yet, so both optional getters find their
  // property absent.
  const AudioObjectID id = hw_.AddDevice(DeviceConfig::Output("Out", "uid", std::nullopt));
  uint32_t value = kUntouched;
  EXPECT_EQ(0, GetDeviceTransportType(id, kPropGlobal, &value));
  EXPECT_EQ(kUntouched, value);
  EXPECT_EQ(0, GetDeviceDataSource(id, kPropOutput, &value));
  EXPECT_EQ(kUntouched, value);
  hw_.SetDataSource(id, kPropOutput, audio_hw_sim::kDataSourceHeadphones);
  EXPECT_EQ(0, GetDeviceDataSource(id, kPropOutput, &value));
  EXPECT_EQ(audio_hw_sim::kDataSourceHeadphones, value);
  // A null output answers -1 even though the transport type is absent here, which would otherwise
  // answer 0.
  EXPECT_EQ(-1, GetDeviceTransportType(id, kPropGlobal, nullptr));

  // Only the default input is removed; the default output stays present and must still read
  // normally.
  hw_.SetPropertyPresent(kAudioObjectSystemObject,
                         At(kAudioHardwarePropertyDefaultInputDevice, 0, kPropGlobal), false);
  value = kUntouched;
  EXPECT_EQ(0, GetDefaultInputDevice(&value));
  EXPECT_EQ(kUntouched, value);
  EXPECT_EQ(0, GetDefaultOutputDevice(&value));
  EXPECT_EQ(hw_.Value<AudioObjectID>(kAudioObjectSystemObject,
                                     At(kAudioHardwarePropertyDefaultOutputDevice, 0, kPropGlobal)),
            value);
  EXPECT_EQ(-1, GetDefaultOutputDevice(nullptr));
}

TEST_F(CoreAudioPropertiesTest, StringsComeOutAsUtf8) {
  // A non-ASCII name checks that the CFString comes out as UTF-8 bytes.
  const AudioObjectID id =
      hw_.AddDevice(DeviceConfig::Output("Kopfhörer", "uid-7", kAudioDeviceTransportTypeUSB));
  std::string text = "old";
  // The name is asked for in input scope on an output device and still answers.
  EXPECT_EQ(0, GetDeviceName(id, kPropInput, &text));
  EXPECT_EQ("Kopfhörer", text);
  EXPECT_EQ(0, GetDeviceUID(id, &text));
  EXPECT_EQ("uid-7", text);
  // A null CFString is a present property with no string: status 0, and the earlier text in the
  // output is replaced by an empty string.
  hw_.SetString(id, At(kAudioObjectPropertyName, 0, kPropGlobal), std::nullopt);
  EXPECT_EQ(0, GetDeviceName(id, kPropOutput, &text));
  EXPECT_EQ("", text);
  hw_.SetPropertyPresent(id, At(kAudioDevicePropertyDeviceUID, 0, kPropGlobal), false);
  EXPECT_EQ(-1, GetDeviceUID(id, &text));
  EXPECT_EQ(-1, GetDeviceName(id, kPropOutput, nullptr));
  // An unknown object id answers -1, as an absent property does, not a Core Audio status.
  EXPECT_EQ(-1, GetDeviceName(99999, kPropOutput, &text));
}

TEST_F(CoreAudioPropertiesTest, ChannelCountIsBuffersTimesTheFirstBuffersChannels) {
  struct Case {
    const char* name;
    std::vector<UInt32> streams;
    uint32_t expected;
  };
  // Buffers of 2 and 3 channels give 2 × 2 = 4, not 5, since only the first buffer's channel count
  // is multiplied.
  const Case kCases[] = {
      {"one stereo buffer", {2}, 2},
      {"two buffers", {2, 3}, 4},
      {"none", {}, 0},
      // 20 buffers need 328 bytes: more than the stack buffer.
      {"many buffers", std::vector<UInt32>(20, 1), 20},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AudioObjectID id =
        hw_.AddDevice(DeviceConfig::Input("In", "in", kAudioDeviceTransportTypeUSB, c.streams));
    uint32_t count = kUntouched;
    EXPECT_EQ(0, GetDeviceChannelCount(id, kPropInput, &count));
    EXPECT_EQ(c.expected, count);
    EXPECT_EQ(c.expected > 0, HasDeviceChannels(id, kPropInput));
  }
  const AudioObjectID id = hw_.AddDevice(DeviceConfig::Input("In", "in", std::nullopt, {2}));
  const auto layout = At(kAudioDevicePropertyStreamConfiguration, 0, kPropInput);
  uint32_t count = kUntouched;
  // An empty raw value is a configuration with no buffers: 0 channels and status 0.
  hw_.SetRawValue(id, layout, {});
  EXPECT_EQ(0, GetDeviceChannelCount(id, kPropInput, &count));
  EXPECT_EQ(0u, count);
  PropertyFaults size_fails;
  size_fails.size_error = kAudioHardwareUnspecifiedError;
  // With the size query failing, the count answers that status and HasDeviceChannels takes it as
  // no channels.
  hw_.SetPropertyFaults(id, layout, size_fails);
  EXPECT_EQ(kAudioHardwareUnspecifiedError, GetDeviceChannelCount(id, kPropInput, &count));
  EXPECT_FALSE(HasDeviceChannels(id, kPropInput));
  hw_.SetPropertyPresent(id, layout, false);
  EXPECT_EQ(-1, GetDeviceChannelCount(id, kPropInput, &count));
}

TEST_F(CoreAudioPropertiesTest, RateLatencyAndStreamFormat) {
  DeviceConfig config = DeviceConfig::Output("Out", "out", kAudioDeviceTransportTypeUSB);
  config.sample_rate = 44100;
  // 441 frames at 44100 Hz is 10 ms; counted twice, that gives 20.
  config.output_latency_frames = 441;
  const AudioObjectID id = hw_.AddDevice(config);
  double rate = 0;
  EXPECT_EQ(0, GetDeviceNominalSampleRate(id, kPropOutput, &rate));
  EXPECT_EQ(44100.0, rate);
  uint32_t latency = kUntouched;
  EXPECT_EQ(0, GetDeviceLatencyMs(id, kPropOutput, &latency));
  EXPECT_EQ(20u, latency);  // 10 ms, counted twice
  // The input side has no latency property: 0 frames.
  EXPECT_EQ(0, GetDeviceLatencyMs(id, kPropInput, &latency));
  EXPECT_EQ(0u, latency);
  // A latency that is present but unreadable answers its status, unlike an absent one, which
  // counts 0 frames.
  hw_.SetPropertyFaults(id, At(kAudioDevicePropertyLatency, 0), ReadFails());
  EXPECT_EQ(kAudioHardwareUnspecifiedError, GetDeviceLatencyMs(id, kPropOutput, &latency));
  // A rate of 0 cannot turn frames into ms: -1, and the output keeps the 0 written first.
  hw_.SetValue(id, At(kAudioDevicePropertyNominalSampleRate, 0, kPropGlobal), 0.0);
  EXPECT_EQ(-1, GetDeviceLatencyMs(id, kPropOutput, &latency));
  EXPECT_EQ(0u, latency);
  hw_.SetPropertyPresent(id, At(kAudioDevicePropertyNominalSampleRate, 0, kPropGlobal), false);
  EXPECT_EQ(-1, GetDeviceNominalSampleRate(id, kPropOutput, &rate));
  EXPECT_EQ(-1, GetDeviceLatencyMs(id, kPropOutput, &latency));

  AudioStreamBasicDescription format;
  // Made non-zero so the later failure can show that the helper zeroed the struct before reading.
  format.mSampleRate = 1;
  EXPECT_EQ(0, GetStreamFormat(id, kPropOutput, &format));
  EXPECT_EQ(kAudioFormatLinearPCM, format.mFormatID);
  EXPECT_EQ(2u, format.mChannelsPerFrame);
  // The input side has no stream format and nothing checks for it first, so the hardware's
  // unknown-property status comes back as it is.
  EXPECT_EQ(kAudioHardwareUnknownPropertyError, GetStreamFormat(id, kPropInput, &format));
  EXPECT_EQ(0.0, format.mSampleRate);  // zeroed first
}

TEST_F(CoreAudioPropertiesTest, DeviceListCases) {
  std::vector<uint32_t> ids = {7, 8};
  EXPECT_EQ(0, GetAllDevices(&ids));
  EXPECT_EQ(2u, ids.size());

  const auto devices = At(kAudioHardwarePropertyDevices, 0, kPropGlobal);
  // Only reads fail, so the size query succeeds and the failing read must leave the vector's old
  // contents.
  hw_.SetPropertyFaults(kAudioObjectSystemObject, devices, ReadFails());
  const std::vector<uint32_t> before = ids;
  EXPECT_EQ(kAudioHardwareUnspecifiedError, GetAllDevices(&ids));
  EXPECT_EQ(before, ids);

  PropertyFaults size_fails;
  size_fails.size_error = kAudioHardwareBadPropertySizeError;
  // A failing size query is the other path: the vector is emptied and its storage released, hence
  // capacity 0.
  hw_.SetPropertyFaults(kAudioObjectSystemObject, devices, size_fails);
  EXPECT_EQ(kAudioHardwareBadPropertySizeError, GetAllDevices(&ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(0u, ids.capacity());

  hw_.SetPropertyFaults(kAudioObjectSystemObject, devices, PropertyFaults());
  // With no devices the size is 0: status 0 and an empty vector, although it held three ids.
  hw_.RemoveAllDevices();
  ids = {1, 2, 3};
  EXPECT_EQ(0, GetAllDevices(&ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(-1, GetAllDevices(nullptr));
}

TEST_F(CoreAudioPropertiesTest, SettingTheDefaultOutputTriesTwice) {
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Output("USB", "usb", kAudioDeviceTransportTypeUSB));
  EXPECT_EQ(0, SetDefaultOutputDevice(usb));
  uint32_t current = 0;
  GetDefaultOutputDevice(&current);
  EXPECT_EQ(usb, current);

  // The system ignores the first write and refuses the second.
  const auto address = At(kAudioHardwarePropertyDefaultOutputDevice, 0, kPropGlobal);
  PropertyFaults refused;
  // The first write answers success but leaves the default unchanged; the second answers the
  // error. The helper sees the wrong device on read-back, writes again and answers that second
  // status.
  refused.set_mode = PropertyFaults::SetMode::kIgnore;
  refused.set_error = kAudioHardwareUnspecifiedError;
  refused.set_error_after = 1;
  hw_.SetPropertyFaults(kAudioObjectSystemObject, address, refused);
  const AudioObjectID speakers = hw_.AddDevice(DeviceConfig::Output("Sp", "sp", std::nullopt));
  // Counts restart here so that only the helper's two writes are counted.
  hw_.ResetCallCounts();
  EXPECT_EQ(kAudioHardwareUnspecifiedError, SetDefaultOutputDevice(speakers));
  EXPECT_EQ(2, hw_.CallCount(audio_hw_sim::Call::kSetPropertyData));
  // A device without output channels is refused at once.
  const AudioObjectID mic = hw_.AddDevice(DeviceConfig::Input("Mic", "mic", std::nullopt));
  // Faults are cleared first, so the refusal comes from the device having no output channels.
  hw_.SetPropertyFaults(kAudioObjectSystemObject, address, PropertyFaults());
  EXPECT_EQ(kAudioHardwareIllegalOperationError, SetDefaultOutputDevice(mic));
}

TEST_F(CoreAudioPropertiesTest, VolumeReadsMainElementOrTheChannelMean) {
  const AudioObjectID channels = AddOutput(ControlElements::kChannels);
  // Only elements 1 and 2 carry volume: (0.2 + 0.6) / 2 = 0.4.
  hw_.SetVolume(channels, kPropOutput, 1, 0.2f);
  hw_.SetVolume(channels, kPropOutput, 2, 0.6f);
  float volume = -1;
  EXPECT_EQ(0, GetDeviceVolume(channels, kPropOutput, &volume));
  EXPECT_FLOAT_EQ(0.4f, volume);
  // One unreadable channel fails the whole read with its status instead of using the other channel
  // alone.
  hw_.SetPropertyFaults(channels, At(kAudioDevicePropertyVolumeScalar, 2), ReadFails());
  EXPECT_EQ(kAudioHardwareUnspecifiedError, GetDeviceVolume(channels, kPropOutput, &volume));
  hw_.SetPropertyPresent(channels, At(kAudioDevicePropertyVolumeScalar, 2), false);
  EXPECT_EQ(-1, GetDeviceVolume(channels, kPropOutput, &volume));

  const AudioObjectID both = AddOutput(ControlElements::kMainAndChannels);
  hw_.SetVolume(both, kPropOutput, 0, 0.9f);
  hw_.SetVolume(both, kPropOutput, 1, 0.1f);
  hw_.SetVolume(both, kPropOutput, 2, 0.3f);
  EXPECT_EQ(0, GetDeviceVolume(both, kPropOutput, &volume));
  EXPECT_FLOAT_EQ(0.9f, volume);
  // An unreadable main element falls back to the channels.
  hw_.SetPropertyFaults(both, At(kAudioDevicePropertyVolumeScalar, 0), ReadFails());
  EXPECT_EQ(0, GetDeviceVolume(both, kPropOutput, &volume));
  EXPECT_FLOAT_EQ(0.2f, volume);

  const AudioObjectID none = AddOutput(ControlElements::kNone);
  EXPECT_EQ(-1, GetDeviceVolume(none, kPropOutput, &volume));
  float db = 5;
  EXPECT_EQ(-1, GetDeviceVolumeDb(none, kPropOutput, &db));
  // Seeded with 1 and 2 to show that a missing control leaves the range unwritten.
  AudioValueRange range{1, 2};
  EXPECT_EQ(-1, GetDeviceVolumeRangeDb(none, kPropOutput, &range));
  EXPECT_EQ(1.0, range.mMinimum);  // not written

  // Decibels and their range: element 0, else element 1.
  hw_.SetValue(channels, At(kAudioDevicePropertyVolumeDecibels, 1), Float32{-12});
  hw_.SetValue(channels, At(kAudioDevicePropertyVolumeRangeDecibels, 1), AudioValueRange{-40, 8});
  EXPECT_EQ(0, GetDeviceVolumeDb(channels, kPropOutput, &db));
  EXPECT_EQ(-12.0f, db);
  EXPECT_EQ(0, GetDeviceVolumeRangeDb(channels, kPropOutput, &range));
  EXPECT_EQ(-40.0, range.mMinimum);
  EXPECT_EQ(8.0, range.mMaximum);
}

TEST_F(CoreAudioPropertiesTest, MuteReadsMainElementOrBothChannels) {
  struct Case {
    const char* name;
    bool first_muted;
    bool second_muted;
    uint32_t expected;
  };
  // Mute is not averaged: one muted channel of two still reads as 0.
  const Case kCases[] = {
      {"none", false, false, 0},
      {"one of two", true, false, 0},
      {"the other of two", false, true, 0},
      {"both", true, true, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AudioObjectID id = AddOutput(ControlElements::kChannels);
    hw_.SetMute(id, kPropOutput, 1, c.first_muted);
    hw_.SetMute(id, kPropOutput, 2, c.second_muted);
    uint32_t mute = kUntouched;
    EXPECT_EQ(0, GetDeviceMute(id, kPropOutput, &mute));
    EXPECT_EQ(c.expected, mute);
  }
  const AudioObjectID id = AddOutput(ControlElements::kChannels);
  hw_.SetMute(id, kPropOutput, 1, true);
  hw_.SetMute(id, kPropOutput, 2, true);
  // Both channels are muted, yet a failing read of element 2 answers its status and leaves the
  // output at 0, not at the sentinel.
  hw_.SetPropertyFaults(id, At(kAudioDevicePropertyMute, 2), ReadFails());
  uint32_t mute = kUntouched;
  EXPECT_EQ(kAudioHardwareUnspecifiedError, GetDeviceMute(id, kPropOutput, &mute));
  EXPECT_EQ(0u, mute);
  hw_.SetPropertyPresent(id, At(kAudioDevicePropertyMute, 2), false);
  mute = kUntouched;
  EXPECT_EQ(-1, GetDeviceMute(id, kPropOutput, &mute));
  EXPECT_EQ(0u, mute);

  const AudioObjectID main = AddOutput(ControlElements::kMain);
  // With only a main element, element 0 answers directly.
  hw_.SetMute(main, kPropOutput, 0, true);
  EXPECT_EQ(0, GetDeviceMute(main, kPropOutput, &mute));
  EXPECT_EQ(1u, mute);
}

TEST_F(CoreAudioPropertiesTest, SettersTryTheMainElementThenTheChannels) {
  // Zero volume mutes the element as well.
  const AudioObjectID main = AddOutput(ControlElements::kMain);
  // 0.0 is below the 1e-6 threshold, so the element is muted along with the volume write; 0.5
  // below unmutes it.
  EXPECT_EQ(0, SetDeviceVolume(main, kPropOutput, 0.0f));
  EXPECT_EQ(0.0f, hw_.Value<Float32>(main, At(kAudioDevicePropertyVolumeScalar, 0)));
  EXPECT_EQ(1u, hw_.Value<UInt32>(main, At(kAudioDevicePropertyMute, 0)));
  EXPECT_EQ(0, SetDeviceVolume(main, kPropOutput, 0.5f));
  EXPECT_EQ(0.5f, hw_.Value<Float32>(main, At(kAudioDevicePropertyVolumeScalar, 0)));
  EXPECT_EQ(0u, hw_.Value<UInt32>(main, At(kAudioDevicePropertyMute, 0)));

  // Without a main element, both channels are set.
  const AudioObjectID channels = AddOutput(ControlElements::kChannels);
  // Element 0 is absent, so each setter falls through to elements 1 and 2 and writes both.
  EXPECT_EQ(0, SetDeviceVolume(channels, kPropOutput, 0.25f));
  EXPECT_EQ(0, SetDeviceVolumeDb(channels, kPropOutput, -6.0f));
  EXPECT_EQ(0, SetDeviceMute(channels, kPropOutput, 1));
  for (AudioObjectPropertyElement element : {1u, 2u}) {
    EXPECT_EQ(0.25f, hw_.Value<Float32>(channels, At(kAudioDevicePropertyVolumeScalar, element)));
    EXPECT_EQ(-6.0f, hw_.Value<Float32>(channels, At(kAudioDevicePropertyVolumeDecibels, element)));
    EXPECT_EQ(1u, hw_.Value<UInt32>(channels, At(kAudioDevicePropertyMute, element)));
  }

  // A main element that exists but is not settable counts as done.
  const AudioObjectID fixed = AddOutput(ControlElements::kMainAndChannels);
  // Element 0 exists but cannot be set: the setter counts that as success and writes nothing, so
  // there are no set calls and channel 1 keeps its 0.5.
  for (auto selector : {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyMute})
    hw_.SetPropertySettable(fixed, At(selector, 0), false);
  hw_.ResetCallCounts();
  EXPECT_EQ(0, SetDeviceVolume(fixed, kPropOutput, 0.0f));
  EXPECT_EQ(0, hw_.CallCount(audio_hw_sim::Call::kSetPropertyData));
  EXPECT_EQ(0.5f, hw_.Value<Float32>(fixed, At(kAudioDevicePropertyVolumeScalar, 1)));

  // A channel that refuses answers its status.
  PropertyFaults refuse;
  refuse.set_error = kAudioHardwareUnspecifiedError;
  // Element 1 refuses dB writes: its status comes back, and element 2 still holds -6, so the -3
  // never reached it.
  hw_.SetPropertyFaults(channels, At(kAudioDevicePropertyVolumeDecibels, 1), refuse);
  EXPECT_EQ(kAudioHardwareUnspecifiedError, SetDeviceVolumeDb(channels, kPropOutput, -3.0f));
  EXPECT_EQ(-6.0f, hw_.Value<Float32>(channels, At(kAudioDevicePropertyVolumeDecibels, 2)));
  // With no volume or mute elements, only a non-zero status is required, not a particular one.
  EXPECT_NE(0, SetDeviceMute(AddOutput(ControlElements::kNone), kPropOutput, 1));
}

}  // namespace
}  // namespace tamrel::audio
