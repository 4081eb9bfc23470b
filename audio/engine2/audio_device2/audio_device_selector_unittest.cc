/*
 * Checks how the speaker selector picks an output device under each switch strategy and how it
 * falls back when the selected device is removed. The fixture writes the strategy into the config
 * center at override level, and TearDown removes it so no test inherits another's strategy. Each
 * case builds a fresh selector and initialises it with a device list. It may set an expected
 * device, then replays one event: a list update followed by an added, removed or default-changed
 * notification. Finally it compares the selected device with the one the case expects.
 */
#include "audio/engine2/audio_device2/audio_device_selector.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/audio/audio_engine_test.h"

namespace tamrel::audio {
namespace {

// Builds a speaker-side record (direction 0) whose flag marks it as the system default.
AudioDeviceInfo Speaker(const std::string& id, const std::string& name, int32_t type,
                        bool system_default = false) {
  AudioDeviceInfo device;
  device.id = id;
  device.name = name;
  device.direction = 0;
  device.type = type;
  device.flag = system_default;
  return device;
}

// Only kBuiltIn carries the default flag among the base devices, so every selector initialised
// with it starts on it, as checked after Init below.
const AudioDeviceInfo kBuiltIn = Speaker("40", "Built-in", kAudioDeviceTypeLabBuiltIn, true);
const AudioDeviceInfo kUsb = Speaker("41", "USB", kAudioDeviceTypeUsb);
const AudioDeviceInfo kHdmi = Speaker("42", "Display", kAudioDeviceTypeHdmi);
const AudioDeviceInfo kVirtual = Speaker("43", "PEMZ Audio Device", kAudioDeviceTypeVirtual);
// Same id, name and type as kUsb, but flagged as default, to model the system default moving onto
// a device that is already listed.
const AudioDeviceInfo kUsbDefault = Speaker("41", "USB", kAudioDeviceTypeUsb, true);
const AudioDeviceInfo kVirtualDefault =
    Speaker("43", "PEMZ Audio Device", kAudioDeviceTypeVirtual, true);

class AudioDeviceSelectorTest : public tamrel::test::AudioEngineTest {
 protected:
  // The strategy is set at override level on every iteration, so it has to be removed here or it
  // would reach later tests.
  void TearDown() override {
    ConfigCenter::GetInstance()->Remove(Key(AudioConfigKeys::kSpeakerSwitchStrategy),
                                        ConfigLevel::kOverride);
    AudioEngineTest::TearDown();
  }
  // Strategy keys are looked up by index in the desktop key list.
  static std::string Key(size_t index) { return AudioConfigKeys::GetDesktopKeys()[index]; }
  static void SetStrategy(int64_t strategy) {
    ConfigCenter::GetInstance()->SetInt(Key(AudioConfigKeys::kSpeakerSwitchStrategy), strategy,
                                        ConfigLevel::kOverride);
  }
};

TEST_F(AudioDeviceSelectorTest, FollowsTheSwitchStrategy) {
  using Event = std::function<void(AudioSpeakerSelector&)>;
  // Each event factory returns a closure that first hands the selector the post-event list and
  // only then sends the notification, so the selector reacts with the list already in its new
  // state.
  auto added = [](const std::vector<AudioDeviceInfo>& list, const AudioDeviceInfo& device) {
    return [=](AudioSpeakerSelector& selector) {
      selector.UpdateDeviceList(list);
      selector.OnDeviceAdded(device);
    };
  };
  auto removed = [](const std::vector<AudioDeviceInfo>& list, const AudioDeviceInfo& device) {
    return [=](AudioSpeakerSelector& selector) {
      selector.UpdateDeviceList(list);
      selector.OnDeviceRemoved(device);
    };
  };
  auto default_changed = [](const std::vector<AudioDeviceInfo>& list,
                            const AudioDeviceInfo& device) {
    return [=](AudioSpeakerSelector& selector) {
      selector.UpdateDeviceList(list);
      selector.OnDefaultDeviceChanged(device);
    };
  };
  // One scenario, replayed once for each of the four strategies.
  struct Case {
    const char* what;
    bool hdmi_disabled;
    std::vector<AudioDeviceInfo> before;
    std::optional<AudioDeviceInfo> expected_first;  // chosen before the event, when not the default
    Event event;
    AudioDeviceInfo selected[4];  // after the event, for strategies 0, 1, 2 and 3
  };
  // Strategy 0 keeps kBuiltIn in every case, and a virtual device is never picked by an event. The
  // default moving to USB is followed by strategies 1 and 2 but not by 3, while an added USB is
  // taken by 1, 2 and 3.
  const Case kCases[] = {
      {"a USB output added", false, {kBuiltIn}, std::nullopt, added({kBuiltIn, kUsb}, kUsb),
       {kBuiltIn, kUsb, kUsb, kUsb}},
      {"an HDMI display added, HDMI off", true, {kBuiltIn}, std::nullopt,
       added({kBuiltIn, kHdmi}, kHdmi), {kBuiltIn, kBuiltIn, kBuiltIn, kBuiltIn}},
      {"an HDMI display added, HDMI on", false, {kBuiltIn}, std::nullopt,
       added({kBuiltIn, kHdmi}, kHdmi), {kBuiltIn, kHdmi, kHdmi, kHdmi}},
      {"a virtual device added", false, {kBuiltIn}, std::nullopt,
       added({kBuiltIn, kVirtual}, kVirtual), {kBuiltIn, kBuiltIn, kBuiltIn, kBuiltIn}},
      {"the default changed to USB", false, {kBuiltIn, kUsb}, std::nullopt,
       default_changed({kUsbDefault, kBuiltIn}, kUsbDefault),
       {kBuiltIn, kUsbDefault, kUsbDefault, kBuiltIn}},
      {"the default changed to a virtual device", false, {kBuiltIn, kVirtual}, std::nullopt,
       default_changed({kVirtualDefault, kBuiltIn}, kVirtualDefault),
       {kBuiltIn, kBuiltIn, kBuiltIn, kBuiltIn}},
      {"the selected device removed", false, {kBuiltIn, kUsb}, kUsb, removed({kBuiltIn}, kUsb),
       {kBuiltIn, kBuiltIn, kBuiltIn, kBuiltIn}},
      {"another device removed", false, {kBuiltIn, kUsb}, std::nullopt,
       removed({kBuiltIn}, kUsb), {kBuiltIn, kBuiltIn, kBuiltIn, kBuiltIn}},
  };
  for (const Case& c : kCases) {
    // A fresh selector per strategy keeps the runs independent, and selected[] is indexed by the
    // strategy value itself.
    for (int64_t strategy : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.what << ", strategy " << strategy);
      // The strategy is written before the selector is constructed and initialised.
      SetStrategy(strategy);
      AudioSpeakerSelector selector;
      selector.SetDisableHdmi(c.hdmi_disabled);
      selector.Init(c.before);
      // Precondition for every case: before the event the selector sits on the default built-in
      // device.
      EXPECT_EQ(kBuiltIn, selector.GetSelectedDevice());
      // Only the removal case sets this, making kUsb the selection so that its removal exercises
      // the fallback.
      if (c.expected_first)
        selector.SetExpectedDevice(*c.expected_first);
      c.event(selector);
      EXPECT_EQ(c.selected[strategy], selector.GetSelectedDevice());
    }
  }
}

// Starts from five devices with kUsb chosen explicitly, removes kUsb with different remaining
// lists, and checks where the selection lands.
TEST_F(AudioDeviceSelectorTest, FallsBackWhenTheSelectedDeviceGoes) {
  const AudioDeviceInfo usb2 = Speaker("44", "USB 2", kAudioDeviceTypeUsb);
  struct Case {
    const char* what;
    bool hdmi_disabled;
    std::vector<AudioDeviceInfo> after;
    AudioDeviceInfo selected;
  };
  // Expected result when the list is empty: an empty id and name with unknown type.
  const AudioDeviceInfo kNone = Speaker("", "", kAudioDeviceTypeUnknown);
  // With {usb2, kBuiltIn}, the default kBuiltIn wins although usb2 is listed first. With {kHdmi,
  // usb2} and no default, the first candidate kHdmi is taken. With HDMI disabled, {kVirtual,
  // kHdmi} holds only excluded devices, so the first listed one, kVirtual, is used.
  const Case kCases[] = {
      {"to the system default", false, {usb2, kBuiltIn}, kBuiltIn},
      {"to the first candidate without a default", false, {kHdmi, usb2}, kHdmi},
      {"to the first listed device when only excluded ones are left", true, {kVirtual, kHdmi},
       kVirtual},
      {"to no device when none is left", false, {}, kNone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioSpeakerSelector selector;
    selector.SetDisableHdmi(c.hdmi_disabled);
    // Init lists every device so that kUsb can be made the selection before it goes.
    selector.Init({kBuiltIn, kUsb, usb2, kHdmi, kVirtual});
    selector.SetExpectedDevice(kUsb);
    selector.UpdateDeviceList(c.after);
    selector.OnDeviceRemoved(kUsb);
    EXPECT_EQ(c.selected, selector.GetSelectedDevice());
  }
  // An empty list keeps the selection.
  AudioSpeakerSelector selector;
  // A second scenario on one selector: an empty update and a later HDMI change must both leave
  // kBuiltIn selected.
  selector.Init({kBuiltIn});
  selector.UpdateDeviceList({});
  selector.SetDisableHdmi(true);
  EXPECT_EQ(kBuiltIn, selector.GetSelectedDevice());
  // A virtual device only by request.
  selector.SetExpectedDevice(kVirtual);
  // An explicit request selects the virtual device at once, unlike the added and default-changed
  // events above, which never choose it.
  EXPECT_EQ(kVirtual, selector.GetSelectedDevice());
}

}  // namespace
}  // namespace tamrel::audio
