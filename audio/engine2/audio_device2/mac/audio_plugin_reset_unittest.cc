/*
 * Tests the reset against simulated audio hardware. One table-driven test sets up devices, a
 * default output and at most one injected fault, then calls Load directly and checks the resulting
 * default and how many times it was written. A second test runs a child test process against a
 * simulated machine folder, so the load-time hook runs before the child's tests. It then checks
 * the child's printed report, the stored defaults the next process would read, and that nothing
 * was written under the home folder.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_reset.h"

#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/hardware_test_util.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/base/child_process.h"
#include "testing/base/thread_names.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::Call;
using audio_hw_sim::DeviceConfig;
using audio_hw_sim::Hardware;
using audio_hw_sim::test::DefaultOutputName;

// The system object's default-output property; it is used to set the starting default and to
// inject faults on it.
constexpr AudioObjectPropertyAddress kDefaultOutput = {
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
constexpr char kVirtual[] = "PEMZ Audio Device";
constexpr UInt32 kBuiltIn = kAudioDeviceTransportTypeBuiltIn;
constexpr UInt32 kUsb = kAudioDeviceTransportTypeUSB;
constexpr UInt32 kHdmi = kAudioDeviceTransportTypeHDMI;
constexpr UInt32 kVirt = kAudioDeviceTransportTypeVirtual;

// Variables of the load-time child: what it must find.
constexpr char kChildSetCalls[] = "KELVORA_PLUGIN_RESET_TEST_SET_CALLS";

// A std::nullopt transport makes the simulated device report no readable transport; output false
// makes it an input, which Load skips by its channel check.
struct Device {
  const char* name;  // kVirtual: the plug-in's device
  std::optional<UInt32> transport;
  bool output = true;
};

// Each case injects at most one fault, chosen by the switch below.
enum class Fault { kNone, kDefaultUnreadable, kNameUnreadable, kEmptyList, kSetIgnored };

// Counts the writes of the default output device since the last ResetCallCounts.
int64_t SetCalls() {
  return Hardware::Get().CallCount(Call::kSetPropertyData,
                                   kAudioHardwarePropertyDefaultOutputDevice);
}

TEST(AudioPluginResetTest, MovesTheDefaultOutputOffTheVirtualDevice) {
  struct Case {
    const char* label;
    std::vector<Device> devices;  // in list order
    const char* default_output;   // null: none
    Fault fault;
    const char* expected;
    int64_t set_calls;
  };
  // For example, in "unreadable, zero and virtual transports skipped", USB is the only output
  // whose transport is readable, non-zero and not virtual. The built-in mic is an input, so the
  // expected default is USB.
  const Case kCases[] = {
      {"built-in listed first", {{"Speakers", kBuiltIn}, {"USB", kUsb}, {kVirtual, kVirt}},
       kVirtual, Fault::kNone, "Speakers", 1},
      {"built-in listed last", {{"USB", kUsb}, {kVirtual, kVirt}, {"Speakers", kBuiltIn}},
       kVirtual, Fault::kNone, "Speakers", 1},
      {"last real output", {{"USB", kUsb}, {kVirtual, kVirt}, {"HDMI", kHdmi}, {"Mic", kUsb, false}},
       kVirtual, Fault::kNone, "HDMI", 1},
      {"unreadable, zero and virtual transports skipped",
       {{"USB", kUsb}, {kVirtual, kVirt}, {"Aggregate", 0}, {"Unknown", std::nullopt},
        {"Other virtual", kVirt}, {"Built-in mic", kBuiltIn, false}},
       kVirtual, Fault::kNone, "USB", 1},
      {"nothing to move to", {{kVirtual, kVirt}, {"Aggregate", 0}}, kVirtual, Fault::kNone,
       kVirtual, 0},
      {"default is not the virtual device", {{"USB", kUsb}, {kVirtual, kVirt}, {"Speakers", kBuiltIn}},
       "USB", Fault::kNone, "USB", 0},
      {"no default", {{"Speakers", kBuiltIn}, {kVirtual, kVirt}}, nullptr, Fault::kNone, "", 0},
      {"unreadable default", {{"Speakers", kBuiltIn}, {kVirtual, kVirt}}, kVirtual,
       Fault::kDefaultUnreadable, kVirtual, 0},
      {"unreadable name", {{"Speakers", kBuiltIn}, {kVirtual, kVirt}}, kVirtual,
       Fault::kNameUnreadable, kVirtual, 0},
      {"empty device list", {{"Speakers", kBuiltIn}, {kVirtual, kVirt}}, kVirtual,
       Fault::kEmptyList, kVirtual, 0},
      {"a set ignored once is made again", {{"Speakers", kBuiltIn}, {kVirtual, kVirt}}, kVirtual,
       Fault::kSetIgnored, kVirtual, 2},
  };
  Hardware& hw = Hardware::Get();
  // Captures logging across all cases, so the check after the loop can confirm that Load logged
  // nothing.
  tamrel::test::ScopedLogSinkCapture log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // The simulator is cleared per case, so faults, devices and the default output do not leak
    // between cases.
    hw.Reset();
    hw.RemoveAllDevices();
    std::optional<AudioObjectID> wanted;
    AudioObjectID virtual_device = kAudioObjectUnknown;
    for (const Device& device : c.devices) {
      const bool is_virtual = std::string(device.name) == kVirtual;
      DeviceConfig config =
          device.output ? DeviceConfig::Output(device.name, device.name, device.transport)
                        : DeviceConfig::Input(device.name, device.name, device.transport);
      // The virtual device comes from its own simulator call, so its name and transport are not
      // taken from config.
      const AudioObjectID id = is_virtual ? hw.AddVirtualDevice() : hw.AddDevice(config);
      if (is_virtual)
        virtual_device = id;
      if (c.default_output && std::string(device.name) == c.default_output)
        wanted = id;
    }
    // Without a named default the value is kAudioObjectUnknown, which Load treats as no default,
    // so "no default" expects an empty name.
    ASSERT_TRUE(hw.SetValue(kAudioObjectSystemObject, kDefaultOutput,
                            wanted.value_or(kAudioObjectUnknown)));
    audio_hw_sim::PropertyFaults faults;
    switch (c.fault) {
      case Fault::kNone:
        break;
      case Fault::kDefaultUnreadable:
        faults.get_error = kAudioHardwareUnspecifiedError;
        hw.SetPropertyFaults(kAudioObjectSystemObject, kDefaultOutput, faults);
        break;
      case Fault::kNameUnreadable:
        faults.get_error = kAudioHardwareUnspecifiedError;
        hw.SetPropertyFaults(virtual_device,
                             {kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0},
                             faults);
        break;
      case Fault::kEmptyList:
        hw.SetRawValue(kAudioObjectSystemObject,
                       {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}, {});
        break;
      case Fault::kSetIgnored:
        faults.set_mode = audio_hw_sim::PropertyFaults::SetMode::kIgnore;
        hw.SetPropertyFaults(kAudioObjectSystemObject, kDefaultOutput, faults);
        break;
    }
    // Reset after setup, so the SetValue above is not counted as one of Load's writes.
    hw.ResetCallCounts();

    Kelvora_QKCAudioPluginReset::Load();

    EXPECT_EQ(c.set_calls, SetCalls());
    // Faults are cleared before the default is read back, so the unreadable-default case can still
    // report what the default is.
    hw.SetPropertyFaults(kAudioObjectSystemObject, kDefaultOutput, {});
    EXPECT_EQ(c.expected, DefaultOutputName());
  }
  EXPECT_EQ(0u, log.count());
  hw.Reset();
}

// Files below `folder`, recursively.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory())
      files.push_back(entry.path().string());
  }
  return files;
}

class AudioPluginResetAtLoadTest : public base::test::TempDirTest {};

TEST_F(AudioPluginResetAtLoadTest, ALoadedProcessFindsARealDefaultOutput) {
  const std::string root = Path("machine").value();
  const std::string home = Path("home").value();
  ASSERT_TRUE(base::CreateDirectory(
      base::FilePath(audio_hw_sim::PluginFolder(root) + audio_hw_sim::kPluginBundleName)));
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(home)));
  struct Case {
    const char* stored_output;
    const char* set_calls;
  };
  // The stored virtual-device UID should make the hook write once; a stored real speaker UID
  // should make it write nothing.
  const Case kCases[] = {{"PEMZAudioDevice_UID", "1"}, {"SimulatedSpeakers:0", "0"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stored_output);
    ASSERT_TRUE(audio_hw_sim::WriteStoredDefaults(root, {"", c.stored_output}));
    // HOME and the XDG folders point at an empty folder, so any file the child writes there is
    // found by FilesBelow afterwards.
    const base::test::ChildResult child = base::test::RunChildTest(
        "AudioPluginResetChild.FindsTheMachineReset",
        {{audio_hw_sim::kSystemRootVariable, root},
         {kChildSetCalls, c.set_calls},
         {"HOME", home},
         {"XDG_DATA_HOME", home + "/data"},
         {"XDG_CACHE_HOME", home + "/cache"},
         {"XDG_CONFIG_HOME", home + "/config"}});
    EXPECT_TRUE(child.exited_zero) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("reset checked")) << child.output;
    // The next process starts from the repaired machine; no log was written.
    EXPECT_EQ("SimulatedSpeakers:0", audio_hw_sim::ReadStoredDefaults(root).output_uid);
    EXPECT_EQ(std::vector<std::string>(), FilesBelow(home));
  }
}

// Checks what the hook did when this process was loaded; nothing of the
// library ran since.
TEST(AudioPluginResetChild, FindsTheMachineReset) {
  // A missing variable means the test was run directly rather than as the child, so there is
  // nothing to check.
  const char* set_calls = getenv(kChildSetCalls);
  if (set_calls == nullptr)
    GTEST_SKIP() << "runs as the child of AudioPluginResetAtLoadTest";
  EXPECT_EQ(std::atoi(set_calls), SetCalls());
  EXPECT_EQ("Simulated Speakers", DefaultOutputName());
  for (const std::string& name : base::test::ThreadNames()) {
    // rfind with position 0 tests for a prefix; the hook must have started no thread named with
    // tamrel_, nor one named sim_hal_notify.
    EXPECT_NE(0u, name.rfind("tamrel_", 0)) << name;
    EXPECT_NE("sim_hal_notify", name);
  }
  // The marker is printed only when every expectation passed; the parent looks for it in the
  // child's output.
  if (!::testing::Test::HasFailure())
    std::printf("reset checked\n");
}

}  // namespace
}  // namespace tamrel::audio
