/*
 * Tests the property get, set, size, has and settable entry points against the simulated hardware.
 * They cover the default machine, per-element controls, present and settable flags, injected
 * faults, ignored and delayed writes, and blocking under a virtual clock. They also cover device
 * list sizing, stream layouts, default device rules, string handling and call counting. Small
 * helpers pass sizeof(T) as the data size and read strings and the device list in the two steps
 * the API expects. Each test resets the shared hardware before and after it runs.
 */
#include <string>
#include <vector>

#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware.h"
#include "testing/base/virtual_clock.h"

namespace audio_hw_sim {
namespace {

// These are short names for the three scopes, used when building addresses.
constexpr AudioObjectPropertyScope kGlob = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInpt = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutp = kAudioObjectPropertyScopeOutput;

template <typename T>
OSStatus ReadProperty(AudioObjectID object, AudioObjectPropertyAddress address, T* value) {
  // The size in and out is sizeof(T); the returned size is not checked, so a shorter answer goes
  // unnoticed here.
  UInt32 size = sizeof(T);
  return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, value);
}

template <typename T>
OSStatus WriteProperty(AudioObjectID object, AudioObjectPropertyAddress address, const T& value) {
  // The written size is sizeof(T), so the argument's type decides the size. A double literal sends
  // 8 bytes and a two-element Float64 array sends 16.
  return AudioObjectSetPropertyData(object, &address, 0, nullptr, sizeof(T), &value);
}

std::string ReadText(AudioObjectID object, AudioObjectPropertyAddress address, OSStatus* status) {
  CFStringRef text = nullptr;
  *status = ReadProperty(object, address, &text);
  // "<null>" stands for both a read that failed and a property whose value is a null string; the
  // status tells them apart.
  if (text == nullptr)
    return "<null>";
  // The buffer is sized from CFStringGetLength, and one more is passed for the terminating null
  // after the text.
  std::string result(static_cast<size_t>(CFStringGetLength(text)), '\0');
  EXPECT_TRUE(
      CFStringGetCString(text, result.data(), CFStringGetLength(text) + 1, kCFStringEncodingUTF8));
  // The string returned by the read is released here, once per successful read.
  CFRelease(text);
  return result;
}

std::vector<AudioObjectID> ReadDeviceList() {
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices, kGlob, 0};
  UInt32 size = 0;
  EXPECT_EQ(0,
            AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size));
  // The list is read in two steps: first the byte size, then that many whole ids. An empty list
  // skips the data call.
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  if (ids.empty())
    return ids;
  EXPECT_EQ(0, AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                          ids.data()));
  // The vector is trimmed to the size actually returned, in case fewer bytes were written than
  // announced.
  ids.resize(size / sizeof(AudioObjectID));
  return ids;
}

class SimHardwarePropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { hw_.Reset(); }
  void TearDown() override { hw_.Reset(); }

  Hardware& hw_ = Hardware::Get();
};

TEST_F(SimHardwarePropertiesTest, DefaultMachineHasOneSpeakerAndOneMicrophone) {
  const std::vector<AudioObjectID> ids = ReadDeviceList();
  ASSERT_EQ(2u, ids.size());
  AudioObjectID output = 0;
  AudioObjectID input = 0;
  EXPECT_EQ(0, ReadProperty(kAudioObjectSystemObject,
                            {kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0}, &output));
  EXPECT_EQ(0, ReadProperty(kAudioObjectSystemObject,
                            {kAudioHardwarePropertyDefaultInputDevice, kGlob, 0}, &input));
  // The output device is listed first and the input second on the default machine.
  EXPECT_EQ(ids[0], output);
  EXPECT_EQ(ids[1], input);
  OSStatus status = 0;
  EXPECT_EQ("Simulated Speakers", ReadText(output, {kAudioObjectPropertyName, kGlob, 0}, &status));
  // Device-wide properties answer in every scope.
  EXPECT_EQ("Simulated Microphone", ReadText(input, {kAudioObjectPropertyName, kInpt, 0}, &status));
  EXPECT_EQ(0, status);
}

TEST_F(SimHardwarePropertiesTest, ReadsEachElementAndHonoursPresentSettableAndErrorFlags) {
  DeviceConfig config = DeviceConfig::Output("Channels", "uid-ch", kAudioDeviceTransportTypeUSB);
  // Per-channel controls give volume on elements 1 and 2 only, so main element 0 has none.
  config.controls = ControlElements::kChannels;
  const AudioObjectID id = hw_.AddDevice(config);
  ASSERT_TRUE(hw_.SetVolume(id, kOutp, 1, 0.2f));
  ASSERT_TRUE(hw_.SetVolume(id, kOutp, 2, 0.6f));

  const AudioObjectPropertyAddress main{kAudioDevicePropertyVolumeScalar, kOutp, 0};
  const AudioObjectPropertyAddress left{kAudioDevicePropertyVolumeScalar, kOutp, 1};
  const AudioObjectPropertyAddress right{kAudioDevicePropertyVolumeScalar, kOutp, 2};
  EXPECT_FALSE(AudioObjectHasProperty(id, &main));
  Float32 volume = 0;
  EXPECT_EQ(kAudioHardwareUnknownPropertyError, ReadProperty(id, main, &volume));
  EXPECT_EQ(0, ReadProperty(id, left, &volume));
  EXPECT_FLOAT_EQ(0.2f, volume);
  EXPECT_EQ(0, ReadProperty(id, right, &volume));
  EXPECT_FLOAT_EQ(0.6f, volume);
  // The input side has no controls on an output-only device.
  const AudioObjectPropertyAddress input_left{kAudioDevicePropertyVolumeScalar, kInpt, 1};
  // An output-only device answers no volume element in input scope.
  EXPECT_FALSE(AudioObjectHasProperty(id, &input_left));

  Boolean settable = false;
  EXPECT_EQ(0, AudioObjectIsPropertySettable(id, &left, &settable));
  EXPECT_TRUE(settable);
  hw_.SetPropertySettable(id, left, false);
  EXPECT_EQ(0, AudioObjectIsPropertySettable(id, &left, &settable));
  EXPECT_FALSE(settable);
  // Once the property is marked not settable, a write is refused with the illegal-operation error.
  EXPECT_EQ(kAudioHardwareIllegalOperationError, WriteProperty(id, left, 0.9f));
  hw_.SetPropertyPresent(id, right, false);
  // A property marked not present is absent from HasProperty and unknown to reads.
  EXPECT_FALSE(AudioObjectHasProperty(id, &right));
  EXPECT_EQ(kAudioHardwareUnknownPropertyError, ReadProperty(id, right, &volume));

  // Each injected error is answered by its own call only.
  const AudioObjectPropertyAddress mute{kAudioDevicePropertyMute, kOutp, 1};
  // Each error is tied to one entry point: get_error to reads, size_error to size queries,
  // settable_error to settable queries and set_error to writes. HasProperty still reports the
  // property present.
  PropertyFaults faults;
  faults.get_error = kAudioHardwareUnspecifiedError;
  faults.size_error = kAudioHardwareBadPropertySizeError;
  faults.settable_error = kAudioHardwareIllegalOperationError;
  faults.set_error = kAudioHardwareBadObjectError;
  hw_.SetPropertyFaults(id, mute, faults);
  UInt32 value = 0;
  UInt32 size = 0;
  EXPECT_TRUE(AudioObjectHasProperty(id, &mute));
  EXPECT_EQ(kAudioHardwareUnspecifiedError, ReadProperty(id, mute, &value));
  EXPECT_EQ(kAudioHardwareBadPropertySizeError,
            AudioObjectGetPropertyDataSize(id, &mute, 0, nullptr, &size));
  EXPECT_EQ(kAudioHardwareIllegalOperationError,
            AudioObjectIsPropertySettable(id, &mute, &settable));
  EXPECT_EQ(kAudioHardwareBadObjectError, WriteProperty(id, mute, UInt32{1}));

  // Unknown objects, wrong sizes.
  EXPECT_EQ(kAudioHardwareBadObjectError, ReadProperty(77777, left, &volume));
  const AudioObjectPropertyAddress decibels{kAudioDevicePropertyVolumeDecibels, kOutp, 1};
  // The literal 0.0 is a double, so 8 bytes are written, and this property refuses that size.
  EXPECT_EQ(kAudioHardwareBadPropertySizeError, WriteProperty(id, decibels, 0.0));
  size = 2;
  // The buffer would hold the volume, but the declared size of 2 is too small, so the read fails
  // on size.
  EXPECT_EQ(kAudioHardwareBadPropertySizeError,
            AudioObjectGetPropertyData(id, &left, 0, nullptr, &size, &volume));
}

TEST_F(SimHardwarePropertiesTest, WritesAreAppliedIgnoredOrAppliedLater) {
  // The virtual clock makes time advance only when the test advances it, so the delay boundary is
  // exact.
  base::test::ScopedVirtualClock clock;
  const AudioObjectID id = hw_.AddDevice(DeviceConfig::Output("Out", "uid-out", std::nullopt));
  const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar, kOutp, 0};
  EXPECT_EQ(0, WriteProperty(id, volume, 0.25f));
  EXPECT_EQ(0.25f, hw_.Value<Float32>(id, volume));

  PropertyFaults ignore;
  ignore.set_mode = PropertyFaults::SetMode::kIgnore;
  hw_.SetPropertyFaults(id, volume, ignore);
  EXPECT_EQ(0, WriteProperty(id, volume, 0.75f));
  // In ignore mode the write reports success, but the stored value stays at 0.25.
  EXPECT_EQ(0.25f, hw_.Value<Float32>(id, volume));

  PropertyFaults later;
  later.set_mode = PropertyFaults::SetMode::kApplyLater;
  later.apply_delay = base::TimeDelta::FromMilliseconds(300);
  hw_.SetPropertyFaults(id, volume, later);
  EXPECT_EQ(0, WriteProperty(id, volume, 0.5f));
  // Each check follows a flush, so any work posted to the notification thread has run before the
  // value is read.
  hw_.FlushNotifications();
  EXPECT_EQ(0.25f, hw_.Value<Float32>(id, volume));
  clock.Advance(base::TimeDelta::FromMilliseconds(299));
  hw_.FlushNotifications();
  // At 299 ms the 300 ms delay has not passed, and the old value remains.
  EXPECT_EQ(0.25f, hw_.Value<Float32>(id, volume));
  clock.Advance(base::TimeDelta::FromMilliseconds(1));
  hw_.FlushNotifications();
  // At exactly 300 ms the delayed write is applied.
  EXPECT_EQ(0.5f, hw_.Value<Float32>(id, volume));

  PropertyFaults second_fails;
  second_fails.set_error = kAudioHardwareUnspecifiedError;
  // With set_error_after = 1, the first write succeeds and the second fails.
  second_fails.set_error_after = 1;
  hw_.SetPropertyFaults(id, volume, second_fails);
  // This write applies at once, so the new faults replaced the apply-later setting instead of
  // adding to it.
  EXPECT_EQ(0, WriteProperty(id, volume, 0.3f));
  EXPECT_EQ(kAudioHardwareUnspecifiedError, WriteProperty(id, volume, 0.4f));
  // The failed write left the earlier value unchanged.
  EXPECT_EQ(0.3f, hw_.Value<Float32>(id, volume));
}

TEST_F(SimHardwarePropertiesTest, BlockingCallMovesTheVirtualClock) {
  base::test::ScopedVirtualClock clock;
  // Blocking calls go through this sleep function, which advances the virtual clock instead of
  // waiting.
  hw_.SetSleepFunction([&clock](base::TimeDelta delay) { clock.Advance(delay); });
  const AudioObjectID id = hw_.AddDevice(DeviceConfig::Output("Out", "uid-out", std::nullopt));
  const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar, kOutp, 0};
  PropertyFaults slow;
  slow.read_block = base::TimeDelta::FromMilliseconds(5001);
  slow.write_block = base::TimeDelta::FromMilliseconds(5001);
  hw_.SetPropertyFaults(id, volume, slow);
  const base::TimeTicks start = base::TimeTicks::Now();
  EXPECT_EQ(0, WriteProperty(id, volume, 0.1f));
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(5001), base::TimeTicks::Now() - start);
  Float32 value = 0;
  EXPECT_EQ(0, ReadProperty(id, volume, &value));
  // The write and then the read each block 5001 ms, so 10002 ms have passed in total.
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(10002), base::TimeTicks::Now() - start);
  EXPECT_FLOAT_EQ(0.1f, value);
}

TEST_F(SimHardwarePropertiesTest, DeviceListAnswersItsSizeAndCopiesWhatFits) {
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Input("USB", "usb", kAudioDeviceTransportTypeUSB));
  std::vector<AudioObjectID> ids = ReadDeviceList();
  ASSERT_EQ(3u, ids.size());
  // A newly added device is appended after the two default devices.
  EXPECT_EQ(usb, ids[2]);

  const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices, kGlob, 0};
  AudioObjectID first[2] = {0, 0};
  // Example: the buffer holds one id plus 2 spare bytes. The second id does not fit whole, so only
  // the first is copied and size becomes sizeof(AudioObjectID).
  UInt32 size = sizeof(AudioObjectID) + 2;
  EXPECT_EQ(
      0, AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &size, first));
  EXPECT_EQ(sizeof(AudioObjectID), size);
  EXPECT_EQ(ids[0], first[0]);

  ASSERT_TRUE(hw_.SetDeviceOrder({ids[2], ids[1], ids[0]}));
  EXPECT_EQ((std::vector<AudioObjectID>{ids[2], ids[1], ids[0]}), ReadDeviceList());
  ASSERT_TRUE(hw_.UnplugDevice(usb));
  EXPECT_EQ((std::vector<AudioObjectID>{ids[1], ids[0]}), ReadDeviceList());
  // Once a device is unplugged, its id reads as a bad object.
  EXPECT_EQ(kAudioHardwareBadObjectError,
            ReadProperty(usb, {kAudioDevicePropertyTransportType, kGlob, 0}, &size));

  hw_.RemoveAllDevices();
  EXPECT_TRUE(ReadDeviceList().empty());
  PropertyFaults failing;
  failing.size_error = kAudioHardwareUnspecifiedError;
  // A size fault on the system object's device list affects size queries there.
  hw_.SetPropertyFaults(kAudioObjectSystemObject, devices, failing);
  EXPECT_EQ(kAudioHardwareUnspecifiedError,
            AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size));
}

TEST_F(SimHardwarePropertiesTest, StreamConfigurationAndFormatFollowTheDevice) {
  // The input device gets two streams, with 2 and 3 channels.
  DeviceConfig config = DeviceConfig::Input("Array", "array", kAudioDeviceTransportTypeUSB, {2, 3});
  config.sample_rate = 44100;
  const AudioObjectID id = hw_.AddDevice(config);
  const AudioObjectPropertyAddress input_layout{kAudioDevicePropertyStreamConfiguration, kInpt, 0};
  const AudioObjectPropertyAddress output_layout{kAudioDevicePropertyStreamConfiguration, kOutp, 0};
  UInt32 size = 0;
  ASSERT_EQ(0, AudioObjectGetPropertyDataSize(id, &input_layout, 0, nullptr, &size));
  std::vector<uint8_t> storage(size);
  ASSERT_EQ(0, AudioObjectGetPropertyData(id, &input_layout, 0, nullptr, &size, storage.data()));
  const auto* list = reinterpret_cast<const AudioBufferList*>(storage.data());
  ASSERT_EQ(2u, list->mNumberBuffers);
  EXPECT_EQ(2u, list->mBuffers[0].mNumberChannels);
  EXPECT_EQ(3u, list->mBuffers[1].mNumberChannels);
  ASSERT_EQ(0, AudioObjectGetPropertyDataSize(id, &output_layout, 0, nullptr, &size));
  std::vector<uint8_t> empty(size);
  ASSERT_EQ(0, AudioObjectGetPropertyData(id, &output_layout, 0, nullptr, &size, empty.data()));
  // The output side has no streams, so the list reports zero buffers.
  EXPECT_EQ(0u, reinterpret_cast<const AudioBufferList*>(empty.data())->mNumberBuffers);

  AudioStreamBasicDescription format{};
  ASSERT_EQ(0, ReadProperty(id, {kAudioDevicePropertyStreamFormat, kInpt, 0}, &format));
  EXPECT_EQ(44100.0, format.mSampleRate);
  EXPECT_EQ(kAudioFormatLinearPCM, format.mFormatID);
  EXPECT_EQ(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, format.mFormatFlags);
  // The format shows 2 channels, the count of the first stream, not the total of 5.
  EXPECT_EQ(2u, format.mChannelsPerFrame);
  EXPECT_EQ(32u, format.mBitsPerChannel);
  // Bytes per frame is 8: two channels of 32-bit float, 4 bytes each.
  EXPECT_EQ(8u, format.mBytesPerFrame);
  EXPECT_EQ(kAudioHardwareUnknownPropertyError,
            ReadProperty(id, {kAudioDevicePropertyStreamFormat, kOutp, 0}, &format));

  // A raw value replaces the computed answer, an empty one included.
  ASSERT_TRUE(hw_.SetRawValue(id, output_layout, {}));
  EXPECT_EQ(0, AudioObjectGetPropertyDataSize(id, &output_layout, 0, nullptr, &size));
  EXPECT_EQ(0u, size);
}

TEST_F(SimHardwarePropertiesTest, OnlyTheVirtualDeviceTakesTheSixteenByteRateWrite) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  const AudioObjectID speakers = ReadDeviceList().front();
  const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate, kGlob, 0};
  const Float64 allow[2] = {1.0, 1.0};
  const Float64 revoke[2] = {0.0, 0.0};
  // The virtual device takes 16-byte writes of two Float64 values and records each pair in order.
  EXPECT_EQ(0, WriteProperty(virtual_device, rate, allow));
  EXPECT_EQ(0, WriteProperty(virtual_device, rate, revoke));
  EXPECT_EQ((std::vector<std::pair<Float64, Float64>>{{1.0, 1.0}, {0.0, 0.0}}),
            hw_.NominalRateWrites(virtual_device));
  // These paired writes leave the rate itself at 48000.
  EXPECT_EQ(48000.0, hw_.Value<Float64>(virtual_device, rate));
  // An ordinary device refuses the 16-byte write with a size error and records nothing.
  EXPECT_EQ(kAudioHardwareBadPropertySizeError, WriteProperty(speakers, rate, allow));
  EXPECT_TRUE(hw_.NominalRateWrites(speakers).empty());
  // The ordinary 8-byte write changes the rate of either.
  EXPECT_EQ(0, WriteProperty(speakers, rate, 44100.0));
  EXPECT_EQ(44100.0, hw_.Value<Float64>(speakers, rate));
}

TEST_F(SimHardwarePropertiesTest, DefaultDeviceNeedsChannelsOnItsSide) {
  const AudioObjectID microphone = ReadDeviceList()[1];
  const AudioObjectID headset =
      hw_.AddDevice(DeviceConfig::Duplex("Headset", "hs", kAudioDeviceTransportTypeUSB));
  const AudioObjectPropertyAddress output{kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0};
  EXPECT_EQ(kAudioHardwareIllegalOperationError,
            WriteProperty(kAudioObjectSystemObject, output, microphone));
  EXPECT_EQ(kAudioHardwareIllegalOperationError,
            WriteProperty(kAudioObjectSystemObject, output, AudioObjectID{99999}));
  EXPECT_EQ(0, WriteProperty(kAudioObjectSystemObject, output, headset));
  EXPECT_EQ(headset, hw_.Value<AudioObjectID>(kAudioObjectSystemObject, output));
  // Unplugging the default hands it to the first device that can take it.
  ASSERT_TRUE(hw_.UnplugDevice(headset));
  // The default passes to the first device in list order that has output channels, here the
  // speakers.
  EXPECT_EQ(ReadDeviceList()[0], hw_.Value<AudioObjectID>(kAudioObjectSystemObject, output));
}

TEST_F(SimHardwarePropertiesTest, StringsAreReferenceCountedAndMayBeNull) {
  const AudioObjectID id = hw_.AddDevice(DeviceConfig::Output("", "", std::nullopt));
  OSStatus status = -1;
  // An empty name reads as an empty string with success, which differs from a null string.
  EXPECT_EQ("", ReadText(id, {kAudioObjectPropertyName, kGlob, 0}, &status));
  EXPECT_EQ(0, status);
  ASSERT_TRUE(hw_.SetString(id, {kAudioDevicePropertyDeviceUID, kGlob, 0}, std::nullopt));
  // A UID set to nullopt reads back as a null string, and the read still succeeds.
  EXPECT_EQ("<null>", ReadText(id, {kAudioDevicePropertyDeviceUID, kGlob, 0}, &status));
  EXPECT_EQ(0, status);

  CFStringRef text = CFStringCreateWithCString(nullptr, "Kopfhörer", kCFStringEncodingUTF8);
  // The expected 10 is the UTF-8 byte count: nine characters, with ö taking two bytes.
  EXPECT_EQ(10, CFStringGetLength(text));
  char small[10];
  // Ten bytes leave no room for the terminating null, so the copy fails.
  EXPECT_FALSE(CFStringGetCString(text, small, sizeof(small), kCFStringEncodingUTF8));
  CFRetain(text);
  // The retain balances this release, so the string stays alive for the copy below and the final
  // release.
  CFRelease(text);
  char fits[11];
  EXPECT_TRUE(CFStringGetCString(text, fits, sizeof(fits), kCFStringEncodingUTF8));
  EXPECT_STREQ("Kopfhörer", fits);
  CFRelease(text);
  // The test expects releasing a null reference to go through without failing.
  CFRelease(nullptr);
}

TEST_F(SimHardwarePropertiesTest, CountsEveryCallBySelectorAndThread) {
  const AudioObjectID speakers = ReadDeviceList().front();
  // The counts are reset after ReadDeviceList, so its calls are not counted.
  hw_.ResetCallCounts();
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kGlob, 0};
  const AudioObjectPropertyAddress mute{kAudioDevicePropertyMute, kOutp, 0};
  OSStatus status = 0;
  ReadText(speakers, name, &status);
  ReadText(speakers, name, &status);
  AudioObjectHasProperty(speakers, &mute);
  WriteProperty(speakers, mute, UInt32{1});
  UInt32 size = 0;
  AudioObjectGetPropertyDataSize(speakers, &mute, 0, nullptr, &size);
  EXPECT_EQ(2, hw_.CallCount(Call::kGetPropertyData, kAudioObjectPropertyName));
  EXPECT_EQ(0, hw_.CallCount(Call::kGetPropertyData, kAudioDevicePropertyMute));
  // Leaving out the selector sums all selectors for that call kind.
  EXPECT_EQ(2, hw_.CallCount(Call::kGetPropertyData));
  EXPECT_EQ(1, hw_.CallCount(Call::kHasProperty, kAudioDevicePropertyMute));
  EXPECT_EQ(1, hw_.CallCount(Call::kSetPropertyData));
  EXPECT_EQ(1, hw_.CallCount(Call::kGetPropertyDataSize, kAudioDevicePropertyMute));
  // There are five counted calls: two name reads, one has, one write and one size query, all on
  // the test thread.
  EXPECT_EQ(5, hw_.CallsOnThread(base::PlatformThread::CurrentId()));
  // NotificationThreadId may start the thread but is not itself a counted call, and nothing ran
  // there.
  EXPECT_EQ(0, hw_.CallsOnThread(hw_.NotificationThreadId()));
  hw_.ResetCallCounts();
  EXPECT_EQ(0, hw_.CallCount(Call::kGetPropertyData));
}

}  // namespace
}  // namespace audio_hw_sim
