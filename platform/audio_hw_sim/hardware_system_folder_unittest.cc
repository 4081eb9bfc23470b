/*
 * Tests how the simulated audio hardware depends on its system folder: whether a plug-in bundle in
 * the plug-in folder publishes the virtual device, how an audio-service restart rebuilds the
 * device list and stops running IO procedures, and how the default output is stored across
 * processes. Tests that need a fresh process start this binary's child test through RunChild,
 * passing the root, a mode and the expected default-output name in environment variables; the
 * child skips itself when those are absent. Every test shares the Hardware singleton, so each case
 * resets it with the root it wants. CallCounter counts listener and IO callbacks, which arrive on
 * the hardware's threads.
 */
#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/hardware_test_util.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/base/child_process.h"
#include "testing/base/virtual_clock.h"

namespace audio_hw_sim {
namespace {

using test::DefaultOutputName;
using test::DeviceNames;

// The device-list address, read raw by DeviceNamed and listened to for list changes.
constexpr AudioObjectPropertyAddress kDeviceList = {kAudioHardwarePropertyDevices,
                                                    kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress kDefaultOutput = {
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
// Device names, in list order, of a machine without the plug-in; kWithPlugin adds the virtual
// device at the end.
const std::vector<std::string> kDefaultMachine = {"Simulated Speakers", "Simulated Microphone"};
const std::vector<std::string> kWithPlugin = {"Simulated Speakers", "Simulated Microphone",
                                              kVirtualDeviceName};

// What a child machine is to do, and the name its default output must have.
constexpr char kChildModeVariable[] = "KELVORA_AUDIO_HW_TEST_CHILD";
constexpr char kChildExpectVariable[] = "KELVORA_AUDIO_HW_TEST_EXPECT";

// Counts callbacks under a mutex, because listener and IO procedures call it from the hardware's
// threads while the test reads calls().
class CallCounter {
 public:
  static OSStatus Proc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* data) {
    auto* self = static_cast<CallCounter*>(data);
    std::lock_guard lock(self->mutex_);
    ++self->calls_;
    return 0;
  }
  // Lets one counter serve as an IO procedure too, with each IO cycle counted as one call.
  static OSStatus IOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
    return Proc(0, 0, nullptr, data);
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  int calls_ = 0;
};

class SimHardwareSystemFolderTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // root_ is a path inside the temporary directory that may not exist yet; each case creates or
    // deletes it as it needs.
    root_ = Path("machine").value();
  }
  void TearDown() override {
    // Hardware::Get() is shared by every test in the process, so it is reset here before the
    // temporary directory holding root_ is removed.
    hw_.Reset();
    TempDirTest::TearDown();
  }

  // Installing the bundle only creates an empty directory at this path, which the first test shows
  // is enough to publish the virtual device.
  std::string Bundle() const { return PluginFolder(root_) + kPluginBundleName; }
  void InstallBundle() { ASSERT_TRUE(base::CreateDirectory(base::FilePath(Bundle()))); }
  void RemoveBundle() { ASSERT_TRUE(base::DeletePathRecursively(base::FilePath(Bundle()))); }

  // Walks the raw device-list bytes one AudioObjectID at a time, copying each out with memcpy
  // rather than casting the byte buffer; returns kAudioObjectUnknown when no device has that name.
  AudioObjectID DeviceNamed(const std::string& name) {
    const std::vector<uint8_t> bytes = hw_.RawValue(kAudioObjectSystemObject, kDeviceList);
    for (size_t at = 0; at < bytes.size(); at += sizeof(AudioObjectID)) {
      AudioObjectID id;
      std::memcpy(&id, bytes.data() + at, sizeof(id));
      if (test::DeviceName(id) == name)
        return id;
    }
    return kAudioObjectUnknown;
  }

  // Runs SimHardwareSystemFolderChild.RunsOneMachine in a separate process whose environment
  // carries root_ as the system root plus the mode and the expected default-output name.
  base::test::ChildResult RunChild(const char* mode, const std::string& expect) {
    return base::test::RunChildTest("SimHardwareSystemFolderChild.RunsOneMachine",
                                    {{kSystemRootVariable, root_},
                                     {kChildModeVariable, mode},
                                     {kChildExpectVariable, expect}});
  }

  // A reference to the process-wide singleton, not a machine owned by the fixture.
  Hardware& hw_ = Hardware::Get();
  std::string root_;
};

TEST_F(SimHardwareSystemFolderTest, ThePluginFolderDecidesWhetherTheVirtualDeviceIsPublished) {
  struct Case {
    const char* label;
    bool root;
    // kFile puts an ordinary file where the bundle directory belongs.
    enum { kNothing, kFolder, kFile } bundle;
    std::vector<std::string> devices;
  };
  const Case kCases[] = {
      {"no system folder", false, Case::kNothing, kDefaultMachine},
      {"no plug-in", true, Case::kNothing, kDefaultMachine},
      {"plug-in bundle", true, Case::kFolder, kWithPlugin},
      {"a file of its name", true, Case::kFile, kDefaultMachine},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case starts with no root on disk, so a bundle left by the previous case cannot carry
    // over.
    base::DeletePathRecursively(base::FilePath(root_));
    if (c.bundle == Case::kFolder)
      InstallBundle();
    if (c.bundle == Case::kFile) {
      // The plug-in folder exists, but the bundle name is a file, which must not publish the
      // virtual device.
      ASSERT_TRUE(base::CreateDirectory(base::FilePath(PluginFolder(root_))));
      ASSERT_TRUE(base::WriteFile(base::FilePath(Bundle()), "x"));
    }
    // An empty root gives a machine without a system folder, which SystemRoot() then reports as
    // empty.
    hw_.Reset(c.root ? root_ : "");
    EXPECT_EQ(DeviceNames(), c.devices);
    EXPECT_EQ(hw_.SystemRoot(), c.root ? root_ : "");
  }
  // Without a system folder nothing is stored either.
  base::DeletePathRecursively(base::FilePath(root_));
  // A default output chosen on a machine reset with an empty root must not create root_ on disk.
  hw_.Reset("");
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput,
                                   hw_.AddDevice(DeviceConfig::Output("USB", "usb", std::nullopt))));
  EXPECT_FALSE(base::PathExists(base::FilePath(root_)));
}

TEST_F(SimHardwareSystemFolderTest, ARestartFollowsThePluginFolderAndStopsAllIO) {
  // The virtual clock drives the device periods, so cycles run only when the test advances it.
  base::test::ScopedVirtualClock clock;
  InstallBundle();
  hw_.Reset(root_);
  const AudioObjectID plugin = DeviceNamed(kVirtualDeviceName);
  ASSERT_NE(kAudioObjectUnknown, plugin);
  const AudioObjectID speakers = DeviceNamed("Simulated Speakers");
  // Making the plug-in the default output lets the restart be checked for falling back to the
  // speakers.
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput, plugin));
  CallCounter list_changes;
  AudioObjectPropertyAddress list = kDeviceList;
  // Registered before the restarts so that it sees every device-list change they announce.
  ASSERT_EQ(0, AudioObjectAddPropertyListener(kAudioObjectSystemObject, &list,
                                              &CallCounter::Proc, &list_changes));
  CallCounter plugin_io, speaker_io;
  AudioDeviceIOProcID plugin_proc = nullptr, speaker_proc = nullptr;
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(plugin, &CallCounter::IOProc, &plugin_io, &plugin_proc));
  ASSERT_EQ(0,
            AudioDeviceCreateIOProcID(speakers, &CallCounter::IOProc, &speaker_io, &speaker_proc));
  ASSERT_EQ(0, AudioDeviceStart(plugin, plugin_proc));
  ASSERT_EQ(0, AudioDeviceStart(speakers, speaker_proc));
  // 512 * 1000000 / 48000 truncates to 10666 microseconds; the added 1 makes 10667, so each
  // advance goes past the exact period instead of falling a fraction short.
  const base::TimeDelta period = base::TimeDelta::FromMicroseconds(512 * 1000000 / 48000 + 1);
  // Three advances, each waited for on both devices, prove both procedures were running before the
  // restart.
  for (int64_t cycle = 1; cycle <= 3; ++cycle) {
    clock.Advance(period);
    ASSERT_TRUE(hw_.WaitForCycles(plugin, cycle));
    ASSERT_TRUE(hw_.WaitForCycles(speakers, cycle));
  }

  // The bundle is removed before the restart so the virtual device drops out; FlushNotifications
  // then delivers the listener call so it can be counted as exactly one.
  RemoveBundle();
  hw_.RestartAudioService();
  hw_.FlushNotifications();
  EXPECT_EQ(1, list_changes.calls());
  EXPECT_EQ(DeviceNames(), kDefaultMachine);
  // The default output named the plug-in, which is gone, so it falls back to the speakers.
  EXPECT_EQ("Simulated Speakers", DefaultOutputName());
  // A procedure started afterwards runs alone.
  const int plugin_calls = plugin_io.calls();
  const int speaker_calls = speaker_io.calls();
  CallCounter later_io;
  AudioDeviceIOProcID later_proc = nullptr;
  ASSERT_EQ(0, AudioDeviceCreateIOProcID(speakers, &CallCounter::IOProc, &later_io, &later_proc));
  ASSERT_EQ(0, AudioDeviceStart(speakers, later_proc));
  clock.Advance(period * 2);
  // The speakers' cycle count carries on from 3 across the restart, so waiting for 5 covers
  // exactly the two periods just advanced, each calling the new procedure once.
  ASSERT_TRUE(hw_.WaitForCycles(speakers, 5));
  ASSERT_EQ(0, AudioDeviceStop(speakers, later_proc));
  EXPECT_EQ(2, later_io.calls());
  EXPECT_EQ(plugin_calls, plugin_io.calls());
  EXPECT_EQ(speaker_calls, speaker_io.calls());

  // Back again with the same device; a restart without a change still tells.
  InstallBundle();
  hw_.RestartAudioService();
  // The plug-in returns under the same AudioObjectID it had before.
  EXPECT_EQ(plugin, DeviceNamed(kVirtualDeviceName));
  hw_.RestartAudioService();
  hw_.FlushNotifications();
  // One call for the removal, one for the return, and one for the restart that changed nothing: 3
  // in all.
  EXPECT_EQ(3, list_changes.calls());
  EXPECT_EQ(DeviceNames(), kWithPlugin);
  ASSERT_EQ(0, AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &list,
                                                 &CallCounter::Proc, &list_changes));
}

TEST_F(SimHardwareSystemFolderTest, TheDefaultOutputOutlivesTheProcessWhileItsDeviceExists) {
  InstallBundle();
  // The child sets the default output to the virtual device; the parent then checks that the
  // choice was written to the stored defaults under root_.
  base::test::ChildResult chosen = RunChild("choose", kVirtualDeviceName);
  ASSERT_TRUE(chosen.exited_zero) << chosen.output;
  EXPECT_EQ(ReadStoredDefaults(root_).output_uid, "PEMZAudioDevice_UID");

  struct Step {
    bool bundle;
    const char* default_output;
  };
  // A machine without the device falls back and leaves the choice stored.
  const Step kSteps[] = {{true, kVirtualDeviceName},
                         {false, "Simulated Speakers"},
                         {true, kVirtualDeviceName}};
  // Each step runs a fresh child, so only what is stored under root_ and whether the bundle exists
  // carry over between steps.
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.default_output);
    if (step.bundle)
      InstallBundle();
    else
      RemoveBundle();
    // The middle step, without the bundle, expects the speakers; the third expects the plug-in
    // again, which shows the fallback did not overwrite the stored choice.
    base::test::ChildResult child = RunChild("read", step.default_output);
    EXPECT_TRUE(child.exited_zero) << child.output;
    EXPECT_NE(std::string::npos,
              child.output.find(std::string("default output: ") + step.default_output))
        << child.output;
  }
}

TEST_F(SimHardwareSystemFolderTest, DefaultsAreReadAndSetWithoutStartingAThread) {
  InstallBundle();
  // In threads mode the child checks that setting and reading the default output leave its thread
  // count unchanged, then that adding a listener raises it; it prints "threads checked" only when
  // nothing failed.
  base::test::ChildResult child = RunChild("threads", kVirtualDeviceName);
  EXPECT_TRUE(child.exited_zero) << child.output;
  EXPECT_NE(std::string::npos, child.output.find("threads checked")) << child.output;
}

TEST_F(SimHardwareSystemFolderTest, TheRootComesFromTheEnvironmentOrTheDataHome) {
  struct Case {
    const char* root;       // null: unset
    const char* data_home;  // null: unset
    const char* expected;
  };
  // A set root is used as given, even when empty; an unset root falls back to the data home joined
  // with the machine's folder name, and an unset data home falls back to .local/share under HOME.
  const Case kCases[] = {
      {"/srv/machine", "/data", "/srv/machine"},
      {"", "/data", ""},
      {nullptr, "/data", "/data/kelvora_audio_hw"},
      {nullptr, nullptr, "/home/u/.local/share/kelvora_audio_hw"},
  };
  // had_root is kept apart from saved_root because an empty variable and an unset one give
  // different roots, as the second case shows.
  const std::string saved_root = getenv(kSystemRootVariable) ? getenv(kSystemRootVariable) : "";
  const bool had_root = getenv(kSystemRootVariable) != nullptr;
  const char* saved_home = getenv("HOME");
  const std::string home = saved_home ? saved_home : "";
  const char* saved_data = getenv("XDG_DATA_HOME");
  const std::string data = saved_data ? saved_data : "";
  // HOME is pinned so the last case's expected path does not depend on the user running the test.
  setenv("HOME", "/home/u", 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    c.root ? setenv(kSystemRootVariable, c.root, 1) : unsetenv(kSystemRootVariable);
    c.data_home ? setenv("XDG_DATA_HOME", c.data_home, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SystemRootFromEnvironment(), c.expected);
  }
  // All three variables are put back as they were, unset ones included, so later tests see the
  // original environment.
  had_root ? setenv(kSystemRootVariable, saved_root.c_str(), 1) : unsetenv(kSystemRootVariable);
  saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  saved_data ? setenv("XDG_DATA_HOME", data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

// Counts this process's threads as the entries of /proc/self/task, skipping "." and ".."; gives 0
// if the directory cannot be opened.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// A machine made in a process of its own, with the parent's root.
TEST(SimHardwareSystemFolderChild, RunsOneMachine) {
  // Run directly rather than through RunChild, both variables are absent and the test skips.
  const char* mode = getenv(kChildModeVariable);
  const char* expect = getenv(kChildExpectVariable);
  if (mode == nullptr || expect == nullptr)
    GTEST_SKIP() << "runs as the child of SimHardwareSystemFolderTest";
  const std::string wanted = mode;
  // Counted before the machine is first used, as the baseline that threads mode compares against.
  const size_t threads = ThreadCount();
  Hardware& hw = Hardware::Get();
  if (wanted == "choose" || wanted == "threads") {
    AudioObjectPropertyAddress address = kDefaultOutput;
    AudioObjectID device = kAudioObjectUnknown;
    // Searches IDs 40 through 49 for the first device named expect; each miss resets device to
    // unknown, and the loop stops at the first match.
    for (AudioObjectID id = 40; id < 50 && device == kAudioObjectUnknown; ++id)
      device = test::DeviceName(id) == expect ? id : kAudioObjectUnknown;
    ASSERT_NE(kAudioObjectUnknown, device);
    // Setting and then reading back the default output goes through the C interface, the path
    // whose thread use threads mode checks.
    ASSERT_EQ(0, AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr,
                                            sizeof(device), &device));
    AudioObjectID read = kAudioObjectUnknown;
    UInt32 size = sizeof(read);
    ASSERT_EQ(0, AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr,
                                            &size, &read));
    EXPECT_EQ(device, read);
  }
  if (wanted == "threads") {
    // Nothing done so far may have started a thread.
    EXPECT_EQ(threads, ThreadCount());
    // The count sees the thread a listener starts (ThreadSanitizer adds one
    // of its own with the first).
    AudioObjectPropertyAddress address = kDeviceList;
    CallCounter counter;
    ASSERT_EQ(0, AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address,
                                                &CallCounter::Proc, &counter));
    EXPECT_GT(ThreadCount(), threads);
    if (!HasFailure())
      std::printf("threads checked\n");
  }
  // Every mode ends by checking the default output against expect and printing it for the parent
  // to find in the child's output.
  EXPECT_EQ(expect, DefaultOutputName());
  std::printf("default output: %s\n", DefaultOutputName().c_str());
  (void)hw;
}

}  // namespace
}  // namespace audio_hw_sim
