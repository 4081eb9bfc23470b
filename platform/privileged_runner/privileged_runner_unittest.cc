/*
 * Tests RunPrivilegedSteps against a temporary folder that stands as the simulated machine's
 * system folder. SetUp makes "machine" under the test's temporary directory the hardware's system
 * root, and TearDown restores the default authoriser before the hardware and the directory go.
 * Bundles are built under "downloads", outside that root, so each test can check which paths may
 * be read and which may be written. Each test checks the run's status, failed step, error and
 * output lines, then what actually lies on disk. AuthorizeWith records every prompt under a mutex,
 * so a test can tell whether the authoriser was asked and how often.
 */
#include "platform/privileged_runner/privileged_runner.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/hardware_test_util.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/files/temp_dir_test.h"

namespace privileged_runner {
namespace {

namespace fs = std::filesystem;
using Step = PrivilegedStep;

// Passed to every run; the recorded prompts are compared with it to show that it reaches the
// authoriser unchanged.
constexpr char kPrompt[] = "To install the audio driver, enter your password.";

class PrivilegedRunnerTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The system folder: every path a step writes must lie inside it.
    root_ = Path("machine").value();
    // The tests append names to hal_ with no separator of their own, so every name is joined
    // straight onto this folder.
    hal_ = audio_hw_sim::PluginFolder(root_);
    hw_.Reset(root_);
  }
  void TearDown() override {
    // Null brings back the default authoriser, which grants, so a test that never calls
    // AuthorizeWith runs with grants.
    SetPrivilegedAuthorizer(nullptr);
    hw_.Reset();
    TempDirTest::TearDown();
  }

  // A bundle outside the root: a file, a folder and a relative link.
  std::string MakeBundle(const std::string& name) {
    const fs::path bundle = Path("downloads").value() + "/" + name;
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << "version 1.2";
    std::ofstream(bundle / "Contents" / "MacOS" / "driver") << "code";
    // A relative link, so the tests can check that a copy keeps the link and its target text
    // instead of following it.
    fs::create_symlink("Info.plist", bundle / "Contents" / "link");
    return bundle.string();
  }

  // Asked prompts, answering `answer`.
  void AuthorizeWith(int32_t answer) {
    // The authoriser is called on the running thread, which may not be the test's thread, so the
    // record goes under mutex_.
    SetPrivilegedAuthorizer([this, answer](const std::string& prompt) {
      std::lock_guard lock(mutex_);
      prompts_.push_back(prompt);
      return answer;
    });
  }
  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, never a reference to the shared vector.
    return prompts_;
  }

  // The process-wide simulated hardware; SetUp and TearDown reset it around each test.
  audio_hw_sim::Hardware& hw_ = audio_hw_sim::Hardware::Get();
  std::string root_;
  std::string hal_;
  std::mutex mutex_;
  std::vector<std::string> prompts_;
};

TEST_F(PrivilegedRunnerTest, TheDefaultAuthorizerGrantsAndTheStepsRunInOrder) {
  const std::string bundle = MakeBundle("Other.driver");
  const std::string installed = hal_ + audio_hw_sim::kPluginBundleName;
  // No authoriser is set, so the default grants. The trailing "/" on the source does not change
  // its last name: the copy still lands at hal_ + "Other.driver", which the rename then moves.
  const PrivilegedRunResult result = RunPrivilegedSteps(
      kPrompt, {Step::MakeFolder(hal_), Step::CopyInto(bundle + "/", hal_),
                Step::Rename(hal_ + "Other.driver", installed), Step::RestartAudioService()});

  EXPECT_EQ(kAuthorizationSuccess, result.status);
  EXPECT_EQ(-1, result.failed_step);
  EXPECT_EQ("", result.error);
  // One line per step, in order, each ending in a newline.
  EXPECT_EQ("made folder " + hal_ + "\ncopied " + bundle + "/ into " + hal_ + "\nrenamed " +
                hal_ + "Other.driver to " + installed + "\nrestarted the audio service\n",
            result.output);
  EXPECT_EQ("code", (std::stringstream() << std::ifstream(installed + "/Contents/MacOS/driver")
                                                  .rdbuf()).str());
  EXPECT_TRUE(fs::is_symlink(installed + "/Contents/link"));
  // The link was copied as a link and keeps its relative target.
  EXPECT_EQ("Info.plist", fs::read_symlink(installed + "/Contents/link"));
  EXPECT_FALSE(fs::exists(hal_ + "Other.driver"));
  // After the restart, the simulated device list ends with the virtual device.
  EXPECT_EQ(audio_hw_sim::kVirtualDeviceName, audio_hw_sim::test::DeviceNames().back());
}

TEST_F(PrivilegedRunnerTest, AnInstallReplacesWhatWasInstalled) {
  const std::string installed = hal_ + audio_hw_sim::kPluginBundleName;
  // An old install, with a folder that the new bundle lacks and a link standing where the new
  // bundle has its MacOS folder.
  fs::create_directories(installed + "/Contents/Old");
  // A link in the old tree must be replaced, not written through.
  std::ofstream(Path("outside.txt").value()) << "keep";
  fs::create_symlink(Path("outside.txt").value(), installed + "/Contents/MacOS");
  const std::string bundle = MakeBundle("Next.driver");
  const PrivilegedRunResult copied =
      RunPrivilegedSteps(kPrompt, {Step::CopyInto(bundle, hal_),
                                   Step::Rename(hal_ + "Next.driver", installed)});
  EXPECT_EQ(-1, copied.failed_step) << copied.error;
  // The rename replaced the whole old tree, so the folder missing from the new bundle is gone.
  EXPECT_FALSE(fs::exists(installed + "/Contents/Old"));
  EXPECT_TRUE(fs::is_regular_file(installed + "/Contents/MacOS/driver"));

  // Copied onto itself by name, files and links are replaced in place.
  fs::create_symlink(Path("outside.txt").value(), bundle + "/Contents/MacOS/extra");
  // A bundle with the installed name, so copying it into hal_ merges into the installed tree
  // instead of making a new one.
  const std::string same = Path("downloads").value() + "/" + audio_hw_sim::kPluginBundleName;
  fs::rename(bundle, same);
  fs::remove(installed + "/Contents/MacOS/driver");
  fs::create_symlink(Path("outside.txt").value(), installed + "/Contents/MacOS/driver");
  const PrivilegedRunResult merged = RunPrivilegedSteps(kPrompt, {Step::CopyInto(same, hal_)});
  EXPECT_EQ(-1, merged.failed_step) << merged.error;
  // symlink_status does not follow links, so this shows the link was replaced by a file and not
  // written through.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed + "/Contents/MacOS/driver")));
  EXPECT_TRUE(fs::is_symlink(installed + "/Contents/MacOS/extra"));
  EXPECT_EQ("keep", (std::stringstream() << std::ifstream(Path("outside.txt").value())
                                                  .rdbuf()).str());
}

TEST_F(PrivilegedRunnerTest, AnAuthorizerThatDoesNotGrantStopsTheRunBeforeAnyStep) {
  // Cancel, denial, an error from the failure range, and two values outside that range: every
  // answer other than 0 refuses.
  for (int32_t answer : {kAuthorizationCanceled, kAuthorizationDenied, kAuthorizationErrorFirst,
                         int32_t{-2}, int32_t{7}}) {
    SCOPED_TRACE(answer);
    // Cleared without the lock, which is only safe because no run is in flight here.
    prompts_.clear();
    AuthorizeWith(answer);
    const PrivilegedRunResult result =
        RunPrivilegedSteps(kPrompt, {Step::MakeFolder(hal_), Step::RestartAudioService()});
    // The status is the authoriser's answer as given, not a fixed refusal code.
    EXPECT_EQ(answer, result.status);
    EXPECT_EQ(-1, result.failed_step);
    EXPECT_EQ("", result.output);
    // Asked exactly once per run, with the prompt unchanged.
    EXPECT_EQ(std::vector<std::string>{kPrompt}, prompts());
    EXPECT_FALSE(fs::exists(hal_));
  }
}

TEST_F(PrivilegedRunnerTest, AFailingStepStopsTheRunThere) {
  struct Case {
    const char* label;
    Step failing;
    const char* error_names;
  };
  fs::create_directories(root_);
  // A plain file, so a step can be aimed at a folder that is in fact a file.
  std::ofstream(root_ + "/file") << "x";
  const Case kCases[] = {
      {"source missing", Step::CopyInto(Path("no_such.driver").value(), root_ + "/Library"),
       "no_such.driver"},
      {"destination not a folder", Step::CopyInto(MakeBundle("A.driver"), root_ + "/file"),
       "file"},
      {"folder where a file is", Step::MakeFolder(root_ + "/file/sub"), "file"},
      {"rename of nothing", Step::Rename(root_ + "/none", root_ + "/other"), "none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Cleared before each case, so the first step makes the folder afresh and the check on "after"
    // is not spoiled by an earlier case.
    fs::remove_all(root_ + "/Library");
    fs::remove_all(root_ + "/after");
    const PrivilegedRunResult result = RunPrivilegedSteps(
        kPrompt, {Step::MakeFolder(root_ + "/Library"), c.failing,
                  Step::MakeFolder(root_ + "/after")});
    EXPECT_EQ(kAuthorizationSuccess, result.status);
    // Step 0 ran and step 1 failed; step 2 never ran.
    EXPECT_EQ(1, result.failed_step);
    // The error names the path that made the step fail.
    EXPECT_NE(std::string::npos, result.error.find(c.error_names)) << result.error;
    EXPECT_EQ("made folder " + root_ + "/Library\n", result.output);
    EXPECT_FALSE(fs::exists(root_ + "/after"));
  }
}

TEST_F(PrivilegedRunnerTest, StepsWritingOutsideTheRootAreRefusedBeforeAnythingIsAsked) {
  const std::string outside = Path("outside").value();
  fs::create_directories(outside);
  fs::create_directories(root_ + "/Library");
  // A link inside the root that points outside it; a path through it must be refused, even though
  // its text starts with root_.
  fs::create_symlink(outside, root_ + "/Library/escape");
  const std::string bundle = MakeBundle("A.driver");
  const Step kRefused[] = {
      Step::MakeFolder(outside + "/HAL"),
      Step::MakeFolder(root_ + "/../outside/HAL"),
      Step::MakeFolder(root_ + "/Library/escape/HAL"),
      Step::MakeFolder("Library/Audio"),
      Step::MakeFolder(root_),
      Step::MakeFolder(""),
      Step::CopyInto(bundle, outside),
      Step::CopyInto("/", root_ + "/Library"),
      Step::CopyInto("downloads/A.driver", root_ + "/Library"),
      Step::Rename(root_ + "/Library/a", outside + "/a"),
      Step::Rename(bundle, root_ + "/Library/A.driver"),
  };
  AuthorizeWith(kAuthorizationSuccess);
  for (const Step& step : kRefused) {
    SCOPED_TRACE(step.path + " -> " + step.second);
    const PrivilegedRunResult result =
        RunPrivilegedSteps(kPrompt, {Step::MakeFolder(root_ + "/first"), step});
    EXPECT_EQ(kStepsRefused, result.status);
    EXPECT_EQ(1, result.failed_step);
    EXPECT_EQ("", result.output);
  }
  // Refused runs never reach the authoriser, even though it would grant.
  EXPECT_TRUE(prompts().empty());
  EXPECT_FALSE(fs::exists(root_ + "/first"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::exists(bundle));

  // Without a system folder nothing can be written; a restart still can.
  hw_.Reset("");
  EXPECT_EQ(kStepsRefused, RunPrivilegedSteps(kPrompt, {Step::MakeFolder(hal_)}).status);
  EXPECT_EQ(kAuthorizationSuccess,
            RunPrivilegedSteps(kPrompt, {Step::RestartAudioService()}).status);
}

TEST_F(PrivilegedRunnerTest, ABundleNameIsCopiedLiterallyAndRunsNothing) {
  // The name contains shell quotes and a command; the destination name below contains command
  // substitution.
  const std::string name = "a'; touch x; '.driver";
  const std::string bundle = MakeBundle(name);
  fs::create_directories(hal_);
  const fs::path cwd = fs::current_path();
  const PrivilegedRunResult result = RunPrivilegedSteps(
      kPrompt, {Step::CopyInto(bundle, hal_), Step::Rename(hal_ + name, hal_ + "$(touch y)")});
  EXPECT_EQ(-1, result.failed_step) << result.error;
  // Both names exist literally on disk.
  EXPECT_TRUE(fs::exists(hal_ + "$(touch y)/Contents/Info.plist"));
  std::vector<std::string> entries;
  // The whole temporary directory, searched for files that running either command would have made.
  for (const auto& entry : fs::recursive_directory_iterator(Path("").value()))
    entries.push_back(entry.path().filename().string());
  for (const char* made : {"x", "y"}) {
    EXPECT_EQ(0, std::count(entries.begin(), entries.end(), made));
    // The working directory is checked too, since a command run there would create its file there.
    EXPECT_FALSE(fs::exists(cwd / made));
  }
}

// The runner and the machine's system folder from two threads at once.
TEST_F(PrivilegedRunnerTest, RunsAndDefaultChangesMayOverlap) {
  const std::string bundle = MakeBundle(audio_hw_sim::kPluginBundleName);
  // An extra output device, so the other thread has a real device to make the default.
  const AudioObjectID usb = hw_.AddDevice(audio_hw_sim::DeviceConfig::Output("USB", "usb:1", 0));
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::thread installer([&] {
    for (int i = 0; i < kRounds; ++i) {
      const PrivilegedRunResult result = RunPrivilegedSteps(
          kPrompt, {Step::MakeFolder(hal_), Step::CopyInto(bundle, hal_),
                    Step::RestartAudioService()});
      // Counts any run that was not granted or that stopped at a step.
      failures += result.status != kAuthorizationSuccess || result.failed_step != -1;
    }
  });
  std::thread user([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Alternates between two device ids on each round.
      AudioObjectID device = i % 2 ? usb : usb - 2;
      hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput, device);
      // Changing the default device never changes the system folder that the runner checks
      // against.
      failures += hw_.SystemRoot() != root_;
      // Replaces the authoriser while the other thread is running steps.
      AuthorizeWith(kAuthorizationSuccess);
    }
  });
  installer.join();
  user.join();
  EXPECT_EQ(0, failures.load());
  // The defaults stored under the root record an output device after the changes.
  EXPECT_FALSE(audio_hw_sim::ReadStoredDefaults(root_).output_uid.empty());
}

}  // namespace
}  // namespace privileged_runner
