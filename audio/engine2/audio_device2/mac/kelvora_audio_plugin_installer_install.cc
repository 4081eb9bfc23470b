// The installer's install operations: which bundle to install, the version
// check on the global queue, and the authorised steps that copy it into the
// plug-in folder and restart the audio service.
#include <memory>
#include <mutex>
#include <utility>

#include "audio/engine2/audio_device2/mac/audio_plugin_bundle_verifier.h"
#include "audio/engine2/audio_device2/mac/audio_plugin_verify_key.h"
#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/bind.h"
#include "platform/host/global_queue.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

using privileged_runner::PrivilegedStep;

// Answered by InstallAudioPluginFrom without running anything: the bundle is not newer or its name
// is unusable.
constexpr int32_t kNotInstalled = -1;

// Used only to build log text.
std::string DescribeStep(const PrivilegedStep& step) {
  switch (step.kind) {
    case PrivilegedStep::Kind::kMakeFolder:
      return "make folder " + step.path;
    case PrivilegedStep::Kind::kCopyInto:
      return "copy " + step.path + " into " + step.second;
    case PrivilegedStep::Kind::kRename:
      return "rename " + step.path + " to " + step.second;
    case PrivilegedStep::Kind::kRestartAudioService:
      return "restart the audio service";
  }
  // Reached only for a kind outside the enumerators the switch lists.
  return "unknown step";
}

// Two steps give, for example, ("make folder /x/", "restart the audio service").
std::string DescribeSteps(const std::vector<PrivilegedStep>& steps) {
  std::string text = "(";
  for (size_t i = 0; i < steps.size(); ++i)
    text += (i ? ", \"" : "\"") + DescribeStep(steps[i]) + "\"";
  return text + ")";
}

// A test override of the verification key, guarded by its own mutex.
struct VerifyKeyOverride {
  std::mutex mutex;
  std::string key;  // empty: the build's key
};

VerifyKeyOverride& KeyOverride() {
  // Never destroyed, so VerifyKey stays usable while other statics are being destroyed.
  static VerifyKeyOverride* const key = new VerifyKeyOverride;
  return *key;
}

}  // namespace

std::string Kelvora_QKCAudioPluginInstaller::VerifyKey() {
  std::lock_guard<std::mutex> lock(KeyOverride().mutex);
  // An empty override means the build's key, so SetVerifyKeyForTesting("") restores it.
  return KeyOverride().key.empty() ? std::string(kAudioPluginVerifyKey) : KeyOverride().key;
}

void Kelvora_QKCAudioPluginInstaller::SetVerifyKeyForTesting(std::string_view key) {
  std::lock_guard<std::mutex> lock(KeyOverride().mutex);
  KeyOverride().key = std::string(key);
}

int32_t Kelvora_QKCAudioPluginInstaller::AuthorizeExecuteCmdPromptAndGetResult(
    const PrivilegedStep& step, const std::string& prompt, std::string* result) {
  // Wraps the single step in a list, so its failure answers 1.
  return AuthorizeExecuteCmdArrayPromptAndGetResult({step}, prompt, result);
}

int32_t Kelvora_QKCAudioPluginInstaller::AuthorizeExecuteCmdArrayPromptAndGetResult(
    const std::vector<PrivilegedStep>& steps, const std::string& prompt, std::string* result) {
  // Checked before anything is logged or run, so an empty request never shows an authorisation
  // prompt.
  if (steps.empty() || prompt.empty()) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "authorizeExecuteCmdArray invalid command! command is empty");
    return kInvalidCommand;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "authorizeExecuteCmdArray cmd: %s prompt %s",
                   DescribeSteps(steps).c_str(), prompt.c_str());
  const privileged_runner::PrivilegedRunResult run =
      privileged_runner::RunPrivilegedSteps(prompt, steps);
  // Any status other than success, such as a cancel, is passed back unchanged for
  // InstallAudioPluginCompletion to map.
  if (run.status != privileged_runner::kAuthorizationSuccess) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "authorizeExecuteCmdArray QKCPrivilegedTask fail, status:%ld",
                     static_cast<long>(run.status));
    return run.status;
  }
  // Empty output leaves the caller's string as it was.
  if (result && !run.output.empty())
    *result = run.output;
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "authorizeExecuteCmdArray complete reslut:%s",
                   result ? result->c_str() : "");
  // Every step's own outcome counts, not only the launch: a failed copy must
  // not read as installed.
  if (run.failed_step >= 0) {
    // failed_step counts from 0 and is answered plus one, so 0 still means every step ran. A
    // failed copy (index 1) answers 2.
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "authorizeExecuteCmdArray step %d fail: %s", run.failed_step + 1,
                     run.error.c_str());
    return run.failed_step + 1;
  }
  return 0;
}

void Kelvora_QKCAudioPluginInstaller::InstallAudioPlugin(InstallCompletion completion) {
  const std::optional<std::string> path = GetAudioPluginPathInAppBundle();
  if (path && ExistAudioPluginBundle(*path)) {
    // The completion is posted to the global queue, so it may run before this log line is written.
    InstallAudioPluginCompletion(*path, std::move(completion));
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "installAudioPlugin with app bundle path");
    return;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "installAudioPlugin with online");
  // Any installed version answers 1 at once, on the calling thread, without comparing versions.
  if (!InstalledVersion().empty()) {
    // Any installed version is enough when the application carries none.
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "installAudioPlugin Installed");
    completion(1);
    return;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "installAudioPlugin installFromWrbWithProgess");
  InstallFromWrbWithProgessCompletion(nullptr, std::move(completion));
}

void Kelvora_QKCAudioPluginInstaller::InstallFromWrbWithProgessCompletion(
    DownloadProgress /*progress*/, InstallCompletion completion) {
  DownloadAudioPluginWithProgressCompletion(
      nullptr, [completion = std::move(completion)](const std::optional<std::string>& path,
                                                    const std::string& error) {
        // Every download failure, including an empty path, answers 2.
        if (!error.empty() || !path || path->empty()) {
          LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "installAudioPlugin Download Fail");
          completion(2);
          return;
        }
        // Downloaded code reaches the driver folder only as its publisher
        // signed it.
        if (!VerifyAudioPluginBundle(*path, VerifyKey())) {
          LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                           "installAudioPlugin downloaded bundle not verified:%s", path->c_str());
          completion(2);
          return;
        }
        // The completion is copied, not moved, because the captured copy is const inside this
        // lambda.
        InstallAudioPluginCompletion(*path, completion);
      });
}

void Kelvora_QKCAudioPluginInstaller::InstallAudioPluginCompletion(const std::string& path,
                                                                   InstallCompletion completion) {
  // The checks and the install run on the global queue's worker, not on the calling thread.
  host::GlobalQueue::Post(base::BindOnce(
      [](const std::string& path, const InstallCompletion& completion) {
        // The bundle can disappear between posting and running, for example when a new download
        // deletes the download folder.
        if (!ExistAudioPluginBundle(path)) {
          LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                           "installAudioPlugin in queue: path invalid:%s", path.c_str());
          completion(2);
          return;
        }
        // An equal or older bundle answers 1; InstallAudioPluginFrom repeats the version check.
        if (!ShouldInstallAudioPlugin(path)) {
          LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "installAudioPlugin in queue: Installed");
          completion(1);
          return;
        }
        const int32_t r = InstallAudioPluginFrom(path);
        if (r == privileged_runner::kAuthorizationCanceled) {
          LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                           "installAudioPlugin in queue: Install authorization canceled");
          completion(3);
        } else if (r == 0) {
          LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                           "installAudioPlugin in queue: Install success! request restart app!");
          completion(0);
        } else if (r >= privileged_runner::kAuthorizationErrorFirst &&
                   r <= privileged_runner::kAuthorizationErrorLast) {
          LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                           "installAudioPlugin in queue: Install auth fail");
          completion(4);
        } else {
          LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                           "installAudioPlugin in queue: Install fail and don't know why");
          completion(2);
        }
      },
      path, std::move(completion)));
}

int32_t Kelvora_QKCAudioPluginInstaller::InstallAudioPluginFrom(const std::string& path) {
  if (!IsNewVersion(path))
    return kNotInstalled;
  std::string source = path;
  // Trailing slashes are stripped, so "/a/Foo.driver/" becomes "/a/Foo.driver" and its name
  // "Foo.driver". A lone "/" is kept, and its name then comes out empty and is refused.
  while (source.size() > 1 && source.back() == '/')
    source.pop_back();
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
  const std::string name = source.substr(source.rfind('/') + 1);
  // The name becomes a path in the plug-in folder: a plain name only.
  if (name.empty() || name == "." || name == "..") {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "installAudioPlugin invalid bundle name:%s",
                     path.c_str());
    return kNotInstalled;
  }
  const std::string folder = audio_hw_sim::PluginFolder(audio_hw_sim::Hardware::Get().SystemRoot());
  // The folder is made before the copy so that the copy has a destination; the copy is step 2 when
  // counting failures.
  std::vector<PrivilegedStep> steps = {PrivilegedStep::MakeFolder(folder),
                                       PrivilegedStep::CopyInto(source, folder)};
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "installAudioPlugin Installing driver....");
  // A bundle named otherwise, such as "Foo.driver", is renamed after the copy so InstalledPath
  // finds it under kBundleName.
  if (name != kBundleName)
    steps.push_back(PrivilegedStep::Rename(folder + name, folder + kBundleName));
  // The restart comes last, after the bundle has its final name.
  steps.push_back(PrivilegedStep::RestartAudioService());
  // The prompt follows the user's first preferred language, with English for everything but
  // Simplified Chinese.
  const char* prompt = IsSimplifiedChinese() ? kPromptSimplifiedChinese : kPromptEnglish;
  std::string result;
  return AuthorizeExecuteCmdArrayPromptAndGetResult(steps, prompt, &result);
}

}  // namespace tamrel::audio
