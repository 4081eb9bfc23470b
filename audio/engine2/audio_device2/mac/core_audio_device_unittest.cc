/*
 * Exercises CoreAudioDevice and its free functions against the simulated audio hardware, a
 * process-wide Hardware singleton that each test empties in SetUp and resets again in TearDown.
 * Devices are added per test with DeviceConfig, records are made from the returned ids, and the
 * simulator's stored values and call counters are read back to check what the records wrote and
 * how many system calls they made. The sound-card lists come from globals that SetUp clears and
 * installs as the list source, so IsSoundcard reads only what each test scripts.
 */
#include "audio/engine2/audio_device2/mac/core_audio_device.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::Call;
using audio_hw_sim::ControlElements;
using audio_hw_sim::DeviceConfig;
using audio_hw_sim::Hardware;

constexpr AudioObjectPropertyScope kOutp = kAudioObjectPropertyScopeOutput;
constexpr AudioObjectPropertyScope kInpt = kAudioObjectPropertyScopeInput;

// The sound-card lists IsSoundcard reads, set per test.
std::vector<std::string> g_uid_list;
std::vector<std::string> g_name_list;

// Key 28 answers the scripted UID list and key 29 the name list, the keys IsSoundcard reads; any
// other key gets an empty list.
std::vector<std::string> ScriptedSoundcardList(uint32_t key_id) {
  return key_id == 28 ? g_uid_list : key_id == 29 ? g_name_list : std::vector<std::string>();
}

// The direction suffix tells an input record from the output record of the same device, whose
// names are equal.
std::vector<std::string> NamesOf(const std::vector<CoreAudioDevice>& devices) {
  std::vector<std::string> names;
  for (const CoreAudioDevice& device : devices)
    names.push_back(device.name() + (device.IsInput() ? "/in" : "/out"));
  return names;
}

class CoreAudioDeviceTest : public ::testing::Test {
 protected:
  // Devices are removed and the lists cleared before the scripted source goes in, so no test sees
  // another test's devices or list entries.
  void SetUp() override {
    hw_.Reset();
    hw_.RemoveAllDevices();
    g_uid_list.clear();
    g_name_list.clear();
    SetSoundcardListSourceForTesting(&ScriptedSoundcardList);
  }
  // Null puts the default list source back, so later suites in the same process do not read these
  // globals.
  void TearDown() override {
    SetSoundcardListSourceForTesting(nullptr);
    hw_.Reset();
  }

  // A reference to the one simulator instance; every test shares it, which is why SetUp and
  // TearDown reset it.
  Hardware& hw_ = Hardware::Get();
};

TEST_F(CoreAudioDeviceTest, RecordsExistOnlyForSidesWithChannels) {
  const AudioObjectID speakers =
      hw_.AddDevice(DeviceConfig::Output("Speakers", "spk", kAudioDeviceTransportTypeBuiltIn));
  // A speakers-only device has no input channels, so MakeInput answers a copy of the invalid
  // record.
  EXPECT_EQ(CoreAudioDevice::Invalid(), CoreAudioDevice::MakeInput(speakers));
  const CoreAudioDevice output = CoreAudioDevice::MakeOutput(speakers);
  EXPECT_TRUE(output.IsOutput());
  EXPECT_FALSE(output.IsInput());
  EXPECT_TRUE(output.IsValid());
  EXPECT_EQ("Speakers", output.name());
  EXPECT_EQ("spk", output.uid());
  EXPECT_EQ(kAudioDeviceTransportTypeBuiltIn, output.transport_type());

  const CoreAudioDevice& invalid = CoreAudioDevice::Invalid();
  // Comparing addresses checks that Invalid hands back the same object on every call.
  EXPECT_EQ(&invalid, &CoreAudioDevice::Invalid());
  EXPECT_EQ(0u, invalid.id());
  EXPECT_EQ(0u, invalid.scope());
  EXPECT_FALSE(invalid.IsValid());

  // Validity reads the name again: a device that went is no longer valid.
  ASSERT_TRUE(hw_.UnplugDevice(speakers));
  // The record was made while the device existed; it fails now because the name read fails after
  // the unplug.
  EXPECT_FALSE(output.IsValid());
  // An invalid record converts to the same value as a default-made AudioDeviceInfo.
  EXPECT_EQ(AudioDeviceInfo(), ToAudioDeviceInfo(output));
}

TEST_F(CoreAudioDeviceTest, FromAudioDeviceInfoReadsTheIdAndDirection) {
  const AudioObjectID id =
      hw_.AddDevice(DeviceConfig::Duplex("Headset", "hs", kAudioDeviceTransportTypeUSB));
  const std::string text = std::to_string(id);
  struct Case {
    std::string id_text;
    int32_t direction;
    AudioObjectID expected_id;
    AudioObjectPropertyScope expected_scope;
  };
  // Rows giving id 0 and scope 0: direction 2 despite good text, no digits, empty text, a leading
  // minus and a number over 32 bits. The padded row shows leading spaces skipped and trailing
  // letters ignored.
  const Case kCases[] = {
      {text, 1, id, kInpt},  {text, 0, id, kOutp},
      {text, 2, 0, 0},       {"  " + text + "abc", 0, id, kOutp},
      {"abc", 0, 0, 0},      {"", 1, 0, 0},
      {"-" + text, 1, 0, 0}, {"99999999999", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id_text + " direction " + std::to_string(c.direction));
    AudioDeviceInfo info;
    info.id = c.id_text;
    info.direction = c.direction;
    const CoreAudioDevice device = CoreAudioDevice::FromAudioDeviceInfo(info);
    EXPECT_EQ(c.expected_id, device.id());
    EXPECT_EQ(c.expected_scope, device.scope());
  }
}

TEST_F(CoreAudioDeviceTest, DeviceTypeLadder) {
  struct Case {
    const char* name;
    std::optional<UInt32> transport;
    const char* uid;
    std::optional<UInt32> data_source;
    std::vector<std::string> name_list;
    AudioDeviceType expected;
  };
  // The rows walk the type ladder: virtual beats a headset-like uid, Bluetooth classic or LE beats
  // it too, headphones or headset wins over USB, a listed sound card wins over USB, and a built-in
  // device is 3.5 mm with an external microphone or headphones data source. A missing transport,
  // or one outside the ladder, is unknown.
  const Case kCases[] = {
      {"virtual", kAudioDeviceTransportTypeVirtual, "v", std::nullopt, {}, kAudioDeviceTypeVirtual},
      {"virtual headset",
       kAudioDeviceTransportTypeVirtual,
       "Headset",
       std::nullopt,
       {},
       kAudioDeviceTypeVirtual},
      {"bluetooth",
       kAudioDeviceTransportTypeBluetooth,
       "b",
       std::nullopt,
       {},
       kAudioDeviceTypeBluetoothHfp},
      {"bluetooth LE headset",
       kAudioDeviceTransportTypeBluetoothLE,
       "headset",
       std::nullopt,
       {},
       kAudioDeviceTypeBluetoothHfp},
      {"USB HEADPHONES",
       kAudioDeviceTransportTypeUSB,
       "USB-HeadPhone-1",
       std::nullopt,
       {},
       kAudioDeviceType3Point5mm},
      {"usb headset",
       kAudioDeviceTransportTypeUSB,
       "my headset",
       std::nullopt,
       {},
       kAudioDeviceType3Point5mm},
      {"jack microphone",
       kAudioDeviceTransportTypeBuiltIn,
       "bi",
       audio_hw_sim::kDataSourceExternalMicrophone,
       {},
       kAudioDeviceType3Point5mm},
      {"jack headphones",
       kAudioDeviceTransportTypeBuiltIn,
       "bi",
       audio_hw_sim::kDataSourceHeadphones,
       {},
       kAudioDeviceType3Point5mm},
      {"listed sound card",
       kAudioDeviceTransportTypeUSB,
       "u",
       std::nullopt,
       {"sound card"},
       kAudioDeviceTypeSoundcard},
      {"usb", kAudioDeviceTransportTypeUSB, "u", std::nullopt, {"other"}, kAudioDeviceTypeUsb},
      {"built-in",
       kAudioDeviceTransportTypeBuiltIn,
       "bi",
       audio_hw_sim::kDataSourceInternalSpeaker,
       {},
       kAudioDeviceTypeLabBuiltIn},
      {"hdmi", kAudioDeviceTransportTypeHDMI, "h", std::nullopt, {}, kAudioDeviceTypeHdmi},
      {"displayport",
       kAudioDeviceTransportTypeDisplayPort,
       "d",
       std::nullopt,
       {},
       kAudioDeviceTypeDisplayPort},
      {"no transport", std::nullopt, "n", std::nullopt, {}, kAudioDeviceTypeUnknown},
      {"aggregate",
       KELVORA_FOUR_CC('g', 'r', 'u', 'p'),
       "a",
       std::nullopt,
       {},
       kAudioDeviceTypeUnknown},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_name_list = c.name_list;
    // Every name carries the same prefix, so which rows count as sound cards follows from the list
    // set per row, not from the device.
    DeviceConfig config =
        DeviceConfig::Output(std::string("Listed Sound Card ") + c.name, c.uid, c.transport);
    config.output_data_source = c.data_source;
    const CoreAudioDevice device = CoreAudioDevice::MakeOutput(hw_.AddDevice(config));
    EXPECT_EQ(c.expected, device.GetAudioDeviceType());
    // The info's type field holds the same enum value as an int.
    EXPECT_EQ(static_cast<int32_t>(c.expected), ToAudioDeviceInfo(device).type);
  }
}

TEST_F(CoreAudioDeviceTest, EmptyUidEntryMakesEveryPlainDeviceASoundCard) {
  // The empty entry is a substring of every uid, so built-in, HDMI and USB devices count as sound
  // cards. The headphone jack, the virtual device and the nameless, hence invalid, device still
  // answer false.
  g_uid_list = {"zzz", ""};
  struct Case {
    DeviceConfig config;
    bool soundcard;
  };
  DeviceConfig jack = DeviceConfig::Output("Jack", "jack", kAudioDeviceTransportTypeBuiltIn);
  jack.output_data_source = audio_hw_sim::kDataSourceHeadphones;
  const Case kCases[] = {
      {DeviceConfig::Output("Built-in", "bi", kAudioDeviceTransportTypeBuiltIn), true},
      {DeviceConfig::Output("HDMI", "hdmi", kAudioDeviceTransportTypeHDMI), true},
      {DeviceConfig::Output("USB", "usb", kAudioDeviceTransportTypeUSB), true},
      {jack, false},
      {DeviceConfig::Output("Virtual", "v", kAudioDeviceTransportTypeVirtual), false},
      {DeviceConfig::Output("", "nameless", kAudioDeviceTransportTypeUSB), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.config.uid);
    EXPECT_EQ(c.soundcard, CoreAudioDevice::MakeOutput(hw_.AddDevice(c.config)).IsSoundcard());
  }
  // Both lists empty: nothing is a sound card.
  g_uid_list.clear();
  // A fresh id for the same configuration, so no flag cached in an earlier record carries over.
  EXPECT_FALSE(CoreAudioDevice::MakeOutput(hw_.AddDevice(kCases[0].config)).IsSoundcard());
}

TEST_F(CoreAudioDeviceTest, ContinuityDevicesAreNoInputs) {
  // Continuity is recognized from a phone or tablet marker in the uid in any letter case, or from
  // the continuity-capture transport.
  const AudioObjectID phone = hw_.AddDevice(
      DeviceConfig::Duplex("Phone Mic", "usb-IpHoNe-17", kAudioDeviceTransportTypeUSB));
  const AudioObjectID tablet =
      hw_.AddDevice(DeviceConfig::Duplex("Tablet", "x-ipad", kAudioDeviceTransportTypeUSB));
  const AudioObjectID camera = hw_.AddDevice(
      DeviceConfig::Duplex("Camera", "cc", kAudioDeviceTransportTypeContinuityCaptureWireless));
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Duplex("USB", "usb-mic", kAudioDeviceTransportTypeUSB));
  const AudioObjectID nameless =
      hw_.AddDevice(DeviceConfig::Duplex("", "empty", kAudioDeviceTransportTypeUSB));
  for (AudioObjectID id : {phone, tablet, camera})
    EXPECT_TRUE(CoreAudioDevice::MakeInput(id).IsContinuityDevice());
  EXPECT_FALSE(CoreAudioDevice::MakeInput(usb).IsContinuityDevice());

  // Continuity devices lose only their input records; the nameless device is invalid in both
  // directions and appears nowhere.
  EXPECT_EQ((std::vector<std::string>{"USB/in"}), NamesOf(EnumerateInputDevices()));
  EXPECT_EQ((std::vector<std::string>{"Phone Mic/out", "Tablet/out", "Camera/out", "USB/out"}),
            NamesOf(EnumerateOutputDevices()));
  // All-devices order goes device by device, input before output, which puts USB/in between
  // Camera/out and USB/out.
  EXPECT_EQ(
      (std::vector<std::string>{"Phone Mic/out", "Tablet/out", "Camera/out", "USB/in", "USB/out"}),
      NamesOf(EnumerateAllDevices()));
  // The nameless device is in no list and converts to empty texts.
  const AudioDeviceInfo info = ToAudioDeviceInfo(CoreAudioDevice::MakeOutput(nameless));
  EXPECT_EQ("", info.id);
  EXPECT_EQ("", info.name);
}

TEST_F(CoreAudioDeviceTest, DefaultDeviceComesFirst) {
  const AudioObjectID first =
      hw_.AddDevice(DeviceConfig::Output("First", "1", kAudioDeviceTransportTypeBuiltIn));
  const AudioObjectID second =
      hw_.AddDevice(DeviceConfig::Output("Second", "2", kAudioDeviceTransportTypeUSB));
  const AudioObjectID last =
      hw_.AddDevice(DeviceConfig::Output("Last", "3", kAudioDeviceTransportTypeUSB));
  // The last-added device is made default so its move to the front shows against the enumeration
  // order.
  ASSERT_TRUE(hw_.SetDefaultDevice(kOutp, last));
  const std::vector<AudioDeviceInfo> infos = ToAudioDeviceInfoList(EnumerateOutputDevices());
  ASSERT_EQ(3u, infos.size());
  EXPECT_EQ(std::to_string(last), infos[0].id);
  EXPECT_TRUE(infos[0].flag);
  EXPECT_EQ(std::to_string(first), infos[1].id);
  EXPECT_EQ(std::to_string(second), infos[2].id);
  EXPECT_FALSE(infos[1].flag || infos[2].flag);
  // An output record converts to direction 0, and a valid record's value is -1 as well.
  EXPECT_EQ(0, infos[0].direction);
  EXPECT_EQ(kAudioDeviceTypeUsb, infos[0].type);
  EXPECT_EQ(-1, infos[0].value);
  EXPECT_EQ("Last", infos[0].name);
  EXPECT_TRUE(CoreAudioDevice::MakeOutput(last).IsDefault());
  EXPECT_FALSE(CoreAudioDevice::MakeOutput(first).IsDefault());
  // Records that are neither input nor output are skipped.
  EXPECT_TRUE(ToAudioDeviceInfoList({CoreAudioDevice::Invalid()}).empty());
}

TEST_F(CoreAudioDeviceTest, VolumeMuteDecibelsAndRate) {
  DeviceConfig config = DeviceConfig::Output("Out", "out", kAudioDeviceTransportTypeUSB);
  config.sample_rate = 44100.9;
  config.volume_range_db = {-40, 8};
  const AudioObjectID id = hw_.AddDevice(config);
  const CoreAudioDevice device = CoreAudioDevice::MakeOutput(id);
  struct Case {
    float scalar;
    uint32_t volume;
  };
  // The rows pin the scalar-to-percent mapping: 0.504 gives 50, 0.005 gives 1 while 0.004 gives 0,
  // and scalars above 1 or below 0 give 100 and 0.
  for (const Case& c : {Case{0.504f, 50}, Case{1.0f, 100}, Case{0.0f, 0}, Case{0.005f, 1},
                        Case{0.004f, 0}, Case{1.5f, 100}, Case{-0.5f, 0}}) {
    hw_.SetVolume(id, kOutp, 0, c.scalar);
    EXPECT_EQ(c.volume, device.GetVolume()) << c.scalar;
  }
  // Volume 0 writes scalar 0 and sets mute; the following 37 writes 0.37 and clears mute again.
  device.SetVolume(0);
  EXPECT_EQ(0.0f, hw_.Value<Float32>(id, {kAudioDevicePropertyVolumeScalar, kOutp, 0}));
  EXPECT_TRUE(device.IsMute());
  device.SetVolume(37);
  EXPECT_FLOAT_EQ(0.37f, *hw_.Value<Float32>(id, {kAudioDevicePropertyVolumeScalar, kOutp, 0}));
  EXPECT_FALSE(device.IsMute());
  device.SetMute(true);
  EXPECT_TRUE(device.IsMute());
  device.SetVolumeDB(-3.5f);
  EXPECT_EQ(-3.5f, device.GetVolumeDB());
  ASSERT_TRUE(device.GetVolumeDBRange().has_value());
  EXPECT_EQ(-40.0, device.GetVolumeDBRange()->mMinimum);
  EXPECT_EQ(8.0, device.GetVolumeDBRange()->mMaximum);
  // A nominal rate of 44100.9 reads back as 44100, so the fraction is dropped rather than rounded.
  EXPECT_EQ(44100u, device.GetSampleRate());

  // Unreadable controls answer the fallbacks.
  DeviceConfig bare = DeviceConfig::Output("Bare", "bare", kAudioDeviceTransportTypeUSB);
  // No volume or mute elements at all, so every read below answers its fallback.
  bare.controls = ControlElements::kNone;
  const CoreAudioDevice plain = CoreAudioDevice::MakeOutput(hw_.AddDevice(bare));
  EXPECT_EQ(0u, plain.GetVolume());
  EXPECT_EQ(0.0f, plain.GetVolumeDB());
  EXPECT_FALSE(plain.GetVolumeDBRange().has_value());
  EXPECT_FALSE(plain.IsMute());
  const CoreAudioDevice& invalid = CoreAudioDevice::Invalid();
  EXPECT_EQ(0u, invalid.GetSampleRate());
  invalid.SetVolume(10);  // writes nothing, reaches nothing
}

TEST_F(CoreAudioDeviceTest, EqualityIsIdentityWithoutTheFlags) {
  // The lowercase entry must match the name Card, since the uid c cannot; name matching therefore
  // ignores case.
  g_name_list = {"card"};
  const AudioObjectID id =
      hw_.AddDevice(DeviceConfig::Duplex("Card", "c", kAudioDeviceTransportTypeUSB));
  const CoreAudioDevice a = CoreAudioDevice::MakeOutput(id);
  const CoreAudioDevice b = CoreAudioDevice::MakeOutput(id);
  EXPECT_TRUE(a.IsSoundcard());  // caches the flag in `a` only
  EXPECT_EQ(a, b);
  // Same id, other scope: the records differ.
  EXPECT_FALSE(a == CoreAudioDevice::MakeInput(id));
  // A new data source changes identity, so the fresh record differs from a; with headphones the
  // USB device types as 3.5 mm ahead of the listed sound card.
  hw_.SetDataSource(id, kOutp, audio_hw_sim::kDataSourceHeadphones);
  const CoreAudioDevice c = CoreAudioDevice::MakeOutput(id);
  EXPECT_FALSE(a == c);
  EXPECT_EQ(kAudioDeviceType3Point5mm, c.GetAudioDeviceType());
}

// Not a limit: the counts are written to the test log for the record.
TEST_F(CoreAudioDeviceTest, CountsCallsOfTypingAndEnumeratingTenDevices) {
  AudioObjectID first = 0;
  for (int i = 0; i < 10; ++i) {
    const AudioObjectID id = hw_.AddDevice(DeviceConfig::Duplex(
        "Device " + std::to_string(i), "uid" + std::to_string(i), kAudioDeviceTransportTypeUSB));
    // Keeps the id of the first device added.
    first = first ? first : id;
  }
  // A list that matches nothing makes the sound-card test run to its end before USB is answered.
  g_name_list = {"no match"};
  const CoreAudioDevice device = CoreAudioDevice::MakeOutput(first);
  // Counters are zeroed after setup so only the typing call is counted.
  hw_.ResetCallCounts();
  EXPECT_EQ(kAudioDeviceTypeUsb, device.GetAudioDeviceType());
  const int64_t typing = hw_.CallsOnThread(base::PlatformThread::CurrentId());
  const int64_t typing_names = hw_.CallCount(Call::kGetPropertyData, kAudioObjectPropertyName);
  hw_.ResetCallCounts();
  // Ten duplex devices give twenty records, none filtered out.
  EXPECT_EQ(20u, EnumerateAllDevices().size());
  const int64_t enumerating = hw_.CallsOnThread(base::PlatformThread::CurrentId());
  std::printf("GetAudioDeviceType (USB, lists scripted): %lld calls, %lld name reads\n",
              static_cast<long long>(typing), static_cast<long long>(typing_names));
  std::printf("EnumerateAllDevices (10 duplex devices): %lld calls\n",
              static_cast<long long>(enumerating));
  for (Call call : {Call::kHasProperty, Call::kIsPropertySettable, Call::kGetPropertyDataSize,
                    Call::kGetPropertyData}) {
    std::printf("  call kind %d: %lld\n", static_cast<int>(call),
                static_cast<long long>(hw_.CallCount(call)));
  }
  // Each validity test reads the name: 5 tests before the USB answer, the
  // sound-card test alone making three.
  EXPECT_EQ(7, typing_names);
}

}  // namespace
}  // namespace tamrel::audio
