/*
 * Drives the whole install path of the plug-in installer on a simulated machine, one test at a
 * time. Each test gets its own machine root, caches folder, app bundle, verify key and download
 * time-out. A scripted privileged authoriser records every prompt and whether it ran on the global
 * queue, then returns a chosen answer. Tests start an install through one of the installer's entry
 * points and turn its asynchronous completion into a future with `Wait`. They then check the
 * result code, the log lines and their order, the installed version and whether the virtual device
 * was published. TearDown undoes each global override so none carries into the next test.
 */
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/mac/audio_plugin_download_url.h"
#include "audio/engine2/audio_device2/mac/audio_plugin_downloader.h"
#include "audio/engine2/audio_device2/mac/audio_plugin_installer.h"
#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/hardware_test_util.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/threading/thread.h"
#include "platform/host/app_bundle.h"
#include "platform/host/global_queue.h"
#include "platform/host/host_paths.h"
#include "platform/host/preferred_languages.h"
#include "platform/privileged_runner/privileged_runner.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/audio/plugin_bundle_signer.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel::audio {
namespace {

namespace fs = std::filesystem;
using Installer = Kelvora_QKCAudioPluginInstaller;

// The device name `Published` looks for among the simulated machine's devices.
constexpr char kDeviceName[] = "PEMZ Audio Device";

// What the authoriser was asked, and what it answers.
struct AuthorizerScript {
  // Guards the other fields, because the authoriser is called on the installer's thread while the
  // test reads them on its own.
  std::mutex mutex;
  // Returned by the authoriser. The tests treat 0 as approval; other values select the failure
  // cases in the authorisation test.
  int32_t answer = 0;
  // Every prompt in call order, so a test can read the newest with `back()`.
  std::vector<std::string> prompts;
  // Overwritten on each call, so it describes only the latest call.
  bool on_global_queue = false;
};

// What an install reported.
struct InstallOutcome {
  // A value that no expected result uses, so a completion that never set it cannot pass as
  // success.
  int32_t result = -100;
  // Lets a test tell a completion run at once on the caller from one posted to another thread.
  bool on_calling_thread = false;
};

class PluginInstallTest : public tamrel::test::HttpClientTestBase {
 protected:
  // The signing key pair is made once for the suite, because every test verifies against the same
  // public point. The assertion requires that point to be 65 bytes.
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_plugin_keys_", &keys_));
    public_point_ = tamrel::test::MakePluginSigningKey(keys_, "publisher");
    ASSERT_EQ(65u, public_point_.size());
  }
  static void TearDownTestSuite() { EXPECT_TRUE(base::DeletePathRecursively(keys_)); }

  // The hardware is reset to the per-test root before `PluginFolder` reads it, because the plug-in
  // folder is derived from that root.
  void SetUp() override {
    HttpClientTestBase::SetUp();
    root_ = Path("machine").value();
    audio_hw_sim::Hardware::Get().Reset(root_);
    plugin_folder_ = audio_hw_sim::PluginFolder(root_);
    installed_ = plugin_folder_ + "PEMZAudioPlugin.driver";
    host::StorageDirectories::Set({.caches = Path("caches").value()});
    app_ = Path("app").value();
    ASSERT_TRUE(base::CreateDirectory(base::FilePath(app_)));
    host::AppBundle::Set({app_, app_ + "/PlugIns", app_ + "/Resources"});
    Installer::SetVerifyKeyForTesting(public_point_);
    // A TLS handshake on a loaded machine under a sanitizer can outlast the
    // production idle time-out.
    Kelvora_QKCAudioPluginDownloader::SetTimeoutForTesting(30000);
    // The lambda holds its own reference to the script, so a call that arrives late still writes
    // to a live object.
    privileged_runner::SetPrivilegedAuthorizer([script = authorizer_](const std::string& prompt) {
      std::lock_guard<std::mutex> lock(script->mutex);
      script->prompts.push_back(prompt);
      script->on_global_queue = host::GlobalQueue::RunsTasksInCurrentSequence();
      return script->answer;
    });
    // A fixed language keeps the prompt text the same in every test.
    // ThePromptFollowsTheUsersLanguage clears it so the environment decides.
    host::SetPreferredLanguages(std::vector<std::string>{"en-US"});
  }
  // Each global set in SetUp is reset here, ending with the hardware and the HTTP base.
  void TearDown() override {
    host::SetPreferredLanguages(std::nullopt);
    privileged_runner::SetPrivilegedAuthorizer(nullptr);
    Installer::SetVerifyKeyForTesting("");
    Kelvora_QKCAudioPluginDownloader::SetTimeoutForTesting(0);
    SetAudioPluginDownloadUrl("");
    host::AppBundle::Set({});
    host::StorageDirectories::Set({});
    audio_hw_sim::Hardware::Get().Reset();
    HttpClientTestBase::TearDown();
  }

  // A bundle at `path` whose Info.plist gives `version`.
  void MakeBundle(const std::string& path, const std::string& version) {
    ASSERT_TRUE(tamrel::test::WritePluginBundle(path, version));
  }

  // Serves the bundle at `bundle` zipped, as the download.
  void ServeZipped(const std::string& bundle) {
    std::vector<zip::test::TestZipEntry> entries;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
      if (!entry.is_regular_file())
        continue;
      std::string data;
      ASSERT_TRUE(base::ReadFileToString(base::FilePath(entry.path().string()), &data));
      entries.push_back({"PEMZAudioPlugin.driver/" +
                             fs::relative(entry.path(), bundle).generic_string(),
                         data});
    }
    ASSERT_TRUE(zip::test::MakeTestZip(entries, served_files().Append("PEMZAudioPlugin.zip")));
    SetAudioPluginDownloadUrl(https_server().origin() + "/files/PEMZAudioPlugin.zip");
  }

  // Runs `start` with a completion and waits for it.
  InstallOutcome Wait(const std::function<void(Installer::InstallCompletion)>& start) {
    auto done = std::make_shared<std::promise<InstallOutcome>>();
    const std::thread::id caller = std::this_thread::get_id();
    start([done, caller](int32_t result) {
      done->set_value({result, std::this_thread::get_id() == caller});
    });
    std::future<InstallOutcome> outcome = done->get_future();
    EXPECT_EQ(std::future_status::ready, outcome.wait_for(std::chrono::seconds(60)));
    return outcome.get();
  }
  int32_t Install() { return Wait(&Installer::InstallAudioPlugin).result; }
  // Takes the bundle path directly, skipping the installer's own search of the app bundle and its
  // download.
  int32_t InstallFrom(const std::string& path) {
    return Wait([&](Installer::InstallCompletion completion) {
             Installer::InstallAudioPluginCompletion(path, completion);
           })
        .result;
  }

  bool Published() {
    const std::vector<std::string> names = audio_hw_sim::test::DeviceNames();
    return std::find(names.begin(), names.end(), kDeviceName) != names.end();
  }
  // Whether lines holding `parts` come in that order, from line `from` on.
  bool LinesInOrder(const std::vector<std::string>& parts, size_t from) {
    const std::vector<tamrel::test::ScopedLogSinkCapture::Line> lines = log_.lines();
    size_t next = from;
    for (const std::string& part : parts) {
      while (next < lines.size() && lines[next].text.find(part) == std::string::npos)
        ++next;
      if (next++ >= lines.size()) {
        ADD_FAILURE() << "no line \"" << part << "\" in its place";
        return false;
      }
    }
    return true;
  }

  static base::FilePath keys_;
  static std::string public_point_;
  // Shared with the authoriser lambda installed in SetUp; tests set `answer` before an install.
  const std::shared_ptr<AuthorizerScript> authorizer_ = std::make_shared<AuthorizerScript>();
  tamrel::test::ScopedLogSinkCapture log_;
  std::string root_;
  std::string plugin_folder_;
  std::string installed_;
  std::string app_;
};

base::FilePath PluginInstallTest::keys_;
std::string PluginInstallTest::public_point_;

// First a bundle served unsigned, then one altered after signing: both return 2, log the
// verification refusal, create no plug-in folder and publish no device. Only the newly written and
// signed bundle installs, with result 0.
TEST_F(PluginInstallTest, OnlineInstallOnlyOfASignedDownload) {
  const std::string bundle = Path("publisher/PEMZAudioPlugin.driver").value();
  MakeBundle(bundle, "1.0");
  // Not signed, then altered after signing: refused, nothing installed.
  ServeZipped(bundle);
  EXPECT_EQ(2, Install());
  ASSERT_TRUE(tamrel::test::SignPluginBundle(bundle, keys_.Append("publisher.pem")));
  ASSERT_TRUE(base::AppendToFile(base::FilePath(bundle + "/Contents/MacOS/PEMZAudioPlugin"), "!"));
  ServeZipped(bundle);
  EXPECT_EQ(2, Install());
  EXPECT_EQ(2u, log_.LinesContaining("installAudioPlugin downloaded bundle not verified").size());
  EXPECT_FALSE(fs::exists(plugin_folder_));
  EXPECT_FALSE(Published());

  MakeBundle(bundle, "1.0");
  ASSERT_TRUE(tamrel::test::SignPluginBundle(bundle, keys_.Append("publisher.pem")));
  ServeZipped(bundle);
  // The order check starts here, so only lines from this install count.
  const size_t before = log_.count();
  EXPECT_EQ(0, Install());
  EXPECT_TRUE(Published());
  EXPECT_EQ("1.0", Installer::InstalledVersion());
  const std::vector<std::string> lines = {
      "installAudioPlugin with online",
      "installAudioPlugin installFromWrbWithProgess",
      "downloadAudioPluginWithProgress",
      "downloadAudioPluginWithProgress success!",
      "installAudioPlugin Installing driver....",
      "authorizeExecuteCmdArray cmd: (\"make folder " + plugin_folder_ + "\", \"copy ",
      "authorizeExecuteCmdArray complete reslut:made folder",
      "installAudioPlugin in queue: Install success! request restart app!"};
  EXPECT_TRUE(LinesInOrder(lines, before));
}

// Traces: "same version" (1.1 installed, 1.1 shipped) returns 1 and keeps 1.1; "missing path"
// returns 2 and keeps 1.0; "another name" installs 2.0 from Other.driver under the standard bundle
// name, never as Other.driver.
TEST_F(PluginInstallTest, AShippedBundleIsInstalledWhenNewer) {
  struct Case {
    const char* label;
    // Each case starts from an empty machine root and app folder, then installs this version if it
    // is given.
    const char* installed;  // null: nothing installed
    const char* shipped;
    const char* name;        // the bundle's folder name
    bool through_app_bundle;  // else the path is given directly
    int32_t result;
    const char* line;
  };
  const Case kCases[] = {
      {"newer", "1.0", "1.1", "PEMZAudioPlugin.driver", true, 0,
       "installAudioPlugin with app bundle path"},
      {"same version", "1.1", "1.1", "PEMZAudioPlugin.driver", true, 1,
       "installAudioPlugin in queue: Installed"},
      {"missing path", "1.0", nullptr, "PEMZAudioPlugin.driver", false, 2,
       "installAudioPlugin in queue: path invalid:"},
      {"another name", nullptr, "2.0", "Other.driver", false, 0,
       "installAudioPlugin in queue: Install success! request restart app!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    base::DeletePathRecursively(base::FilePath(root_));
    base::DeletePathRecursively(base::FilePath(app_));
    if (c.installed)
      MakeBundle(installed_, c.installed);
    // Restarting the service publishes any bundle already installed, so `Published` is true before
    // the install for cases with an installed version.
    audio_hw_sim::Hardware::Get().RestartAudioService();
    const std::string shipped = app_ + "/Resources/" + c.name;
    if (c.shipped)
      MakeBundle(shipped, c.shipped);
    const size_t before = log_.count();
    EXPECT_EQ(c.result, c.through_app_bundle ? Install() : InstallFrom(shipped));
    EXPECT_EQ(1u, log_.LinesContaining(c.line, before).size());
    // Expected version: the shipped one on success, otherwise the one installed before, otherwise
    // empty.
    EXPECT_EQ(c.result == 0 ? c.shipped : c.installed ? c.installed : "",
              Installer::InstalledVersion());
    EXPECT_EQ(c.installed || c.result == 0, Published());
    EXPECT_FALSE(fs::exists(plugin_folder_ + "Other.driver"));
  }
}

// Port 1 on the loopback address would fail if contacted. Result 1, reached on the calling thread
// with no download line, shows that the installed 0.1 was accepted without a network step.
TEST_F(PluginInstallTest, WithoutAShippedBundleAnyInstalledVersionIsEnough) {
  MakeBundle(installed_, "0.1");
  SetAudioPluginDownloadUrl("https://127.0.0.1:1/PEMZAudioPlugin.zip");
  const InstallOutcome outcome = Wait(&Installer::InstallAudioPlugin);
  EXPECT_EQ(1, outcome.result);
  EXPECT_TRUE(outcome.on_calling_thread);
  EXPECT_TRUE(log_.HasLineContaining("installAudioPlugin Installed"));
  EXPECT_FALSE(log_.HasLineContaining("downloadAudioPluginWithProgress"));
}

// Authoriser answers map to results: -60006 gives 3, -60005 and -60033 give 4, -2 gives 2.
// Approval (0) with the plug-in folder blocked also gives 2, through the failure of step 1. No
// case leaves a plug-in folder or a published device.
TEST_F(PluginInstallTest, AuthorisationAnswersAndFailedStepsGiveTheirResults) {
  MakeBundle(app_ + "/PlugIns/PEMZAudioPlugin.driver", "1.0");
  struct Case {
    int32_t answer;
    bool folder_is_a_file;
    int32_t result;
    const char* line;
  };
  const Case kCases[] = {
      {-60006, false, 3, "installAudioPlugin in queue: Install authorization canceled"},
      {-60005, false, 4, "installAudioPlugin in queue: Install auth fail"},
      {-60033, false, 4, "installAudioPlugin in queue: Install auth fail"},
      {-2, false, 2, "installAudioPlugin in queue: Install fail and don't know why"},
      // The plug-in folder cannot be made: the step's failure counts.
      {0, true, 2, "authorizeExecuteCmdArray step 1 fail:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    base::DeletePathRecursively(base::FilePath(root_));
    if (c.folder_is_a_file) {
      // `plugin_folder_` ends in "/", so `parent_path` is the folder itself. A file at that path
      // stops the first privileged step from making it.
      const fs::path folder = fs::path(plugin_folder_).parent_path();  // without the "/"
      fs::create_directories(folder.parent_path());
      ASSERT_TRUE(base::WriteFile(base::FilePath(folder.string()), "not a folder"));
    }
    authorizer_->answer = c.answer;
    const size_t before = log_.count();
    EXPECT_EQ(c.result, Install());
    EXPECT_EQ(1u, log_.LinesContaining(c.line, before).size());
    EXPECT_FALSE(fs::is_directory(plugin_folder_));
    EXPECT_FALSE(Published());
  }

  const privileged_runner::PrivilegedStep restart =
      privileged_runner::PrivilegedStep::RestartAudioService();
  std::string output;
  // An empty command array and an empty prompt are both rejected with -60001, and each logs the
  // "command is empty" line.
  EXPECT_EQ(-60001, Installer::AuthorizeExecuteCmdArrayPromptAndGetResult({}, "prompt", &output));
  EXPECT_EQ(-60001, Installer::AuthorizeExecuteCmdPromptAndGetResult(restart, "", &output));
  EXPECT_EQ(2u, log_.LinesContaining("authorizeExecuteCmdArray invalid command! command is empty")
                    .size());
  authorizer_->answer = 0;
  EXPECT_EQ(0, Installer::AuthorizeExecuteCmdPromptAndGetResult(restart, "prompt", &output));
  // With approval, the restart step's output is handed back through `output`.
  EXPECT_EQ("restarted the audio service\n", output);
}

// The answer -60006 stops each install at authorisation after the prompt is recorded. This entry
// point returns that answer as it is rather than as a mapped result. zh_TW gets the English
// prompt.
TEST_F(PluginInstallTest, ThePromptFollowsTheUsersLanguage) {
  const struct {
    const char* language;
    const char* prompt;
  } kCases[] = {
      {"zh_CN",
       "\xe5\xa6\x82\xe6\x9e\x9c\xe9\x9c\x80\xe8\xa6\x81\xe5\x85\xb1\xe4\xba\xab\xe7\x94\xb5\xe8"
       "\x84\x91\xe5\xa3\xb0\xe9\x9f\xb3\xef\xbc\x8c\xe8\xaf\xb7\xe8\xbe\x93\xe5\x85\xa5\xe6\x82"
       "\xa8\xe7\x9a\x84\xe7\x94\xb5\xe8\x84\x91\xe5\xaf\x86\xe7\xa0\x81\xe7\x94\xa8\xe4\xbb\xa5"
       "\xe5\xae\x89\xe8\xa3\x85\xe9\x9f\xb3\xe9\xa2\x91\xe9\xa9\xb1\xe5\x8a\xa8\xef\xbc\x8c\xe5"
       "\xb9\xb6\xe9\x87\x8d\xe5\x90\xaf\xe9\x9f\xb3\xe9\xa2\x91\xe6\x92\xad\xe6\x94\xbe\xe8\xbd"
       "\xaf\xe4\xbb\xb6\xe3\x80\x82"},
      {"en_US",
       "To share your PC's sound, please enter password to install the audio driver, and "
       "restart the audio playback software."},
      {"zh_TW",
       "To share your PC's sound, please enter password to install the audio driver, and "
       "restart the audio playback software."},
  };
  host::SetPreferredLanguages(std::nullopt);
  // The value is copied at once, because later `setenv` calls may invalidate the pointer `getenv`
  // returned.
  const char* saved = getenv("LANGUAGE");
  const std::string saved_language = saved ? saved : "";
  const std::string shipped = app_ + "/PlugIns/PEMZAudioPlugin.driver";
  MakeBundle(shipped, "1.0");
  authorizer_->answer = -60006;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    setenv("LANGUAGE", c.language, 1);
    EXPECT_EQ(-60006, Installer::InstallAudioPluginFrom(shipped));
    std::lock_guard<std::mutex> lock(authorizer_->mutex);
    ASSERT_FALSE(authorizer_->prompts.empty());
    EXPECT_EQ(c.prompt, authorizer_->prompts.back());
  }
  if (saved)
    setenv("LANGUAGE", saved_language.c_str(), 1);
  else
    unsetenv("LANGUAGE");
}

// With no task runner, the bridge answers 2 synchronously, before `Install` returns. With a
// runner, it answers 0 on that runner's thread, and the authoriser is seen to have run on the
// global queue.
TEST_F(PluginInstallTest, TheBridgeAnswersOnTheCallersRunnerAfterTheWork) {
  AudioPluginInstaller installer;
  int32_t at_once = -100;
  installer.Install(nullptr, base::BindOnce([](int32_t* out, int32_t result) { *out = result; },
                                            &at_once));
  EXPECT_EQ(2, at_once);

  MakeBundle(app_ + "/PlugIns/PEMZAudioPlugin.driver", "1.0");
  base::Thread caller("bridge_caller");
  ASSERT_TRUE(caller.Start());
  std::promise<std::pair<int32_t, bool>> answered;
  installer.Install(caller.task_runner(),
                    base::BindOnce(
                        [](std::promise<std::pair<int32_t, bool>>* answered,
                           base::scoped_refptr<base::SingleThreadTaskRunner> runner,
                           int32_t result) {
                          answered->set_value({result, runner->BelongsToCurrentThread()});
                        },
                        &answered, caller.task_runner()));
  std::future<std::pair<int32_t, bool>> answer = answered.get_future();
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(std::make_pair(0, true), answer.get());
  EXPECT_TRUE(Published());
  std::lock_guard<std::mutex> lock(authorizer_->mutex);
  EXPECT_TRUE(authorizer_->on_global_queue);
  caller.Stop();
}

}  // namespace
}  // namespace tamrel::audio
