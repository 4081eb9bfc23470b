/*
 * Works out where the plug-in bundle is and whether it should be installed. It looks in three
 * places: a download folder under the user's caches, the installed copy in the simulated machine's
 * plug-in folder, and a copy shipped inside the host application. Versions come from each bundle's
 * Info.plist and are read fresh from disk on every check, since nothing is cached. An empty string
 * means "no location" throughout, and Join passes that emptiness on so callers need only one
 * check.
 */
#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/host/app_bundle.h"
#include "platform/host/host_paths.h"
#include "platform/host/numeric_compare.h"
#include "platform/host/preferred_languages.h"
#include "platform/host/property_list.h"

namespace tamrel::audio {

namespace {

namespace fs = std::filesystem;

// An empty folder gives an empty result rather than "/name", so an unknown root never becomes a
// path at the filesystem root.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? std::string() : folder + "/" + name;
}

}  // namespace

std::string Kelvora_QKCAudioPluginInstaller::DownloadDirectory() {
  const std::string caches = host::CachesDirectory();
  if (caches.empty())
    return std::string();
  const std::string path = Join(caches, kDownloadFolderName);
  std::error_code error;
  // symlink_status judges a link by itself, not its target, so a link at this path is removed even
  // when it points at a directory.
  const fs::file_status status = fs::symlink_status(path, error);
  if (fs::exists(status) && !fs::is_directory(status))
    fs::remove_all(path, error);
  // Does nothing when the folder already exists; the path is returned whatever `error` holds.
  fs::create_directories(path, error);
  return path;
}

std::string Kelvora_QKCAudioPluginInstaller::GetAudioPluginPathInDownloadDirectory() {
  return Join(DownloadDirectory(), kBundleName);
}

std::string Kelvora_QKCAudioPluginInstaller::GetAudioPluginZipPathInDownloadDirectory() {
  return Join(DownloadDirectory(), kArchiveName);
}

std::string Kelvora_QKCAudioPluginInstaller::InstalledPath() {
  const std::string root = audio_hw_sim::Hardware::Get().SystemRoot();
  // Unlike Join, no separator is added between the plug-in folder and the name.
  return root.empty() ? std::string() : audio_hw_sim::PluginFolder(root) + kBundleName;
}

std::string Kelvora_QKCAudioPluginInstaller::InstalledVersion() {
  // A missing plist or key (nothing) and a missing bundle ("") both become "", which IsNewVersion
  // and InstallAudioPlugin read as nothing installed.
  return GetAudioPluginVersion(InstalledPath()).value_or("");
}

std::optional<std::string> Kelvora_QKCAudioPluginInstaller::GetAudioPluginVersion(
    const std::string& path) {
  if (!ExistAudioPluginBundle(path))
    return std::string();
  return host::ReadPropertyListString(path + "/Contents/Info.plist", kVersionKey);
}

bool Kelvora_QKCAudioPluginInstaller::ExistAudioPluginBundle(const std::string& path) {
  std::error_code error;
  // The error_code overload makes an unreadable path read as false instead of throwing.
  return !path.empty() && fs::is_directory(path, error);
}

bool Kelvora_QKCAudioPluginInstaller::IsNewVersion(const std::string& path) {
  const std::string available = GetAudioPluginVersion(path).value_or("");
  if (available.empty())
    return false;
  const std::string installed = InstalledVersion();
  // An empty installed version short-circuits the comparison: available "1.2" with nothing
  // installed answers true.
  return installed.empty() || host::NumericCompare(available, installed) > 0;
}

bool Kelvora_QKCAudioPluginInstaller::ShouldInstallAudioPlugin(const std::string& path) {
  return IsNewVersion(path);
}

bool Kelvora_QKCAudioPluginInstaller::IsSimplifiedChinese() {
  const std::vector<std::string> languages = host::PreferredLanguages();
  // Only the first language counts, so "zh-Hant" or "zh-Hans-TW" first answers false.
  return !languages.empty() && (languages[0] == "zh-Hans-CN" || languages[0] == "zh-Hans");
}

std::optional<std::string> Kelvora_QKCAudioPluginInstaller::GetAudioPluginPathInAppBundle() {
  const host::AppBundle bundle = host::AppBundle::Get();
  // The built-in plug-ins folder is tried before the resource folder, so it wins when both hold
  // the bundle.
  for (const std::string& folder : {bundle.built_in_plugins_path, bundle.resource_path}) {
    const std::string path = Join(folder, kBundleName);
    if (ExistAudioPluginBundle(path))
      return path;
  }
  std::optional<std::string> found;
  host::WalkTree(bundle.bundle_path, [&](const std::string& relative, bool is_folder) {
    // The walk gives paths relative to the bundle, hence the Join; returning false once found
    // stops the walk, so the first match is kept.
    if (is_folder && fs::path(relative).filename() == kBundleName)
      found = Join(bundle.bundle_path, relative);
    return !found;
  });
  return found;
}

}  // namespace tamrel::audio
