// The virtual audio plug-in's installer: class operations that locate the
// plug-in bundle (inside the host application, in the download directory, in
// the simulated machine's HAL plug-in folder), compare its versions, and
// download and unpack it.
//
// Keeps no state between calls apart from the files it looks at; any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
  // Both callbacks run on the download's HTTP delivery thread: progress for
  // every chunk, 100 once the transfer has ended, then completion once.
  static void DownloadAudioPluginWithProgressCompletion(DownloadProgress progress,
                                                        DownloadCompletion completion);
  // Writes `data` as the archive of the download directory and unpacks it
  // there (every entry checked first: nothing lands outside the folder);
  // answers the unpacked bundle's path, nothing on failure.
  static std::optional<std::string> UnzipDownloadData(const std::string& data);
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_
