// The virtual audio plug-in's installer: class operations that locate the
// plug-in bundle (inside the host application, in the download directory, in
// the simulated machine's HAL plug-in folder), compare its versions,
// download and unpack it, and install it with the privileged step runner.
//
// Install results: 0 installed now (the application should restart), 1 the
// installed plug-in is as new, 2 failure, 3 the authorisation was cancelled,
// 4 the authorisation failed.
//
// Keeps no state between calls apart from the files it looks at; any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/privileged_runner/privileged_runner.h"

namespace tamrel::audio {

class Kelvora_QKCAudioPluginInstaller {
 public:
  static constexpr char kBundleName[] = "PEMZAudioPlugin.driver";
  static constexpr char kDownloadFolderName[] = "PEMZAudioPlugin";
  static constexpr char kArchiveName[] = "PEMZAudioPlugin.zip";
  static constexpr char kVersionKey[] = "CFBundleShortVersionString";

  // The user's caches directory + "/PEMZAudioPlugin", made a folder (with its
  // parents) when it is not one; empty without a caches directory.
  static std::string DownloadDirectory();
  // The unpacked bundle and the archive there (the folder made on the way).
  static std::string GetAudioPluginPathInDownloadDirectory();
  static std::string GetAudioPluginZipPathInDownloadDirectory();
  // The installed bundle in the simulated machine's plug-in folder; empty
  // when the machine has no system folder.
  static std::string InstalledPath();
  // The installed bundle's version; "" when it is missing.
  static std::string InstalledVersion();
  // The bundle's "CFBundleShortVersionString" from "Contents/Info.plist":
  // nothing when the file or the key is missing, "" when `path` is no bundle.
  static std::optional<std::string> GetAudioPluginVersion(const std::string& path);
  // `path` is non-empty, exists and is a folder.
  static bool ExistAudioPluginBundle(const std::string& path);
  // The bundle has a version and either nothing is installed or its version
  // is numerically greater than the installed one.
  static bool IsNewVersion(const std::string& path);
  static bool ShouldInstallAudioPlugin(const std::string& path);
  // The user's first preferred language is "zh-Hans-CN" or "zh-Hans".
  static bool IsSimplifiedChinese();
  // The bundle in the host application: in its built-in plug-ins folder, else
  // its resource folder, else the first folder of that name found depth-first
  // below the bundle (links not followed); nothing without one.
  static std::optional<std::string> GetAudioPluginPathInAppBundle();

  // The archive may hold at most this many entries and bytes unpacked.
  static constexpr uint64_t kMaxArchiveEntries = 4096;
  static constexpr uint64_t kMaxArchiveSize = uint64_t{64} << 20;

  using DownloadProgress = std::function<void(int32_t percent)>;
  // (the unpacked bundle's path or nothing, the error text or "" for none).
  using DownloadCompletion =
      std::function<void(const std::optional<std::string>& path, const std::string& error)>;
  // Removes an earlier bundle and archive from the download directory, then
  // downloads the archive from AudioPluginDownloadUrl() and unpacks it there.
  // Progress runs for every chunk on the download's HTTP delivery thread;
  // once the transfer has ended and that thread has stopped, progress 100
  // and then completion run once on the global queue's worker.
  static void DownloadAudioPluginWithProgressCompletion(DownloadProgress progress,
                                                        DownloadCompletion completion);
  // Writes `data` as the archive of the download directory and unpacks it
  // there (every entry checked first: nothing lands outside the folder);
  // answers the unpacked bundle's path, nothing on failure.
  static std::optional<std::string> UnzipDownloadData(const std::string& data);

  static constexpr int32_t kInvalidCommand = -60001;
  static constexpr char kPromptSimplifiedChinese[] =
      "如果需要共享电脑声音，请输入您的电脑密码用以安装音频驱动，并重启音频播放软件。";
  static constexpr char kPromptEnglish[] =
      "To share your PC's sound, please enter password to install the audio driver, and "
      "restart the audio playback software.";

  // Runs the steps with the runner once the authoriser grants `prompt`; the
  // runner's output goes to `result` when there is any. Answers -60001 for no
  // steps or no prompt, the launch status when it is not 0, the failed
  // step's number (1, 2, ...) when a step failed, 0 when every step ran.
  static int32_t AuthorizeExecuteCmdPromptAndGetResult(
      const privileged_runner::PrivilegedStep& step, const std::string& prompt,
      std::string* result);
  static int32_t AuthorizeExecuteCmdArrayPromptAndGetResult(
      const std::vector<privileged_runner::PrivilegedStep>& steps, const std::string& prompt,
      std::string* result);

  using InstallCompletion = std::function<void(int32_t result)>;
  // The host application's bundle when it carries one, else, when nothing is
  // installed, the downloaded one. The completion runs once, on the global
  // queue's worker or (1: installed without a bundle of the application's)
  // the calling thread.
  static void InstallAudioPlugin(InstallCompletion completion);
  // Downloads, unpacks and verifies the bundle, then installs it; `progress`
  // is not used.
  static void InstallFromWrbWithProgessCompletion(DownloadProgress progress,
                                                  InstallCompletion completion);
  // Installs the bundle at `path` when it is newer than the installed one;
  // the work and the completion run on the global queue's worker.
  static void InstallAudioPluginCompletion(const std::string& path, InstallCompletion completion);
  // The install itself: -1 when the bundle is not newer or its name is no
  // plain name, else the authorised run's answer.
  static int32_t InstallAudioPluginFrom(const std::string& path);

  // The key downloaded bundles are verified with: kAudioPluginVerifyKey
  // unless tests set their own (empty: back to it).
  static std::string VerifyKey();
  static void SetVerifyKeyForTesting(std::string_view key);
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_
