// The virtual audio plug-in's installer: class operations that locate the
// plug-in bundle (inside the host application, in the download directory, in
// the simulated machine's HAL plug-in folder) and compare its versions.
//
// Keeps no state between calls apart from the files it looks at; any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_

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
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_KELVORA_AUDIO_PLUGIN_INSTALLER_H_
