/*
 * Implements the SDK path provider for base::PathService. Key 12 resolves under the XDG config
 * home. Keys 13 to 26 index a table giving a base-folder getter, a relative path and whether to
 * create the folder, and GetSdkPath joins the base, "kelvora" and the relative path. Separately,
 * GetContainerHomePath caches under a lock the container home that internal::ContainerHomeFor
 * builds from the host's home, Documents folder and app identity.
 */
#include "tamrel_base/file/sdk_paths.h"

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/synchronization/lock.h"
#include "platform/host/host_paths.h"

namespace tamrel {

namespace {

constexpr char kSdkFolder[] = "kelvora";
constexpr char kContainersMarker[] = "/Library/Containers/";
constexpr char kFallbackName[] = "tamrel";

struct ContainerHome {
  base::Lock lock;
  base::FilePath path;  // empty until the first successful computation
};

ContainerHome& GetContainerHome() {
  // Allocated once and never deleted, so it has no destructor to run at exit.
  static auto* home = new ContainerHome;
  return *home;
}

// Only ASCII letters, digits, '.', '_' and '-' pass, so '/' and any byte above 127 are replaced.
bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Makes `folder` with its parents; false for a host folder that is not absolute.
bool EnsureBaseFolder(const std::string& folder, base::FilePath* path) {
  const base::FilePath base_folder(folder);
  // Relative host folders are refused before anything is made, so nothing is created under the
  // working directory.
  if (!base_folder.IsAbsolute() || !base::CreateDirectory(base_folder))
    return false;
  if (path)
    *path = base_folder;
  return true;
}

// $XDG_CONFIG_HOME when absolute, as the XDG rules ask, else ~/.config.
base::FilePath ConfigHome() {
  const char* variable = std::getenv("XDG_CONFIG_HOME");
  // Only the first byte is checked, so an empty or relative value falls through to the home
  // folder.
  if (variable && variable[0] == '/')
    return base::FilePath(variable);
  const std::string home = host::HomeDirectory();
  // An empty home gives an empty path, which GetAppConfigPath reports as failure.
  return home.empty() ? base::FilePath() : base::FilePath(home).Append(".config");
}

// Key 12: reports success whether or not the folder could be made, as long as
// there is an absolute place for it.
bool GetAppConfigPath(base::FilePath* result) {
  const base::FilePath config_home = ConfigHome();
  if (config_home.empty())
    return false;
  // For example, with config home /home/u/.config this gives
  // /home/u/.config/com.tamrel.kelvora/config.
  const base::FilePath path = config_home.Append(kSdkIdentifier).Append("config");
  if (!base::DirectoryExists(path))
    base::CreateDirectory(path);
  *result = path;
  return true;
}

struct SdkKeyPath {
  SdkBaseGetter base_getter;
  const char* relative_path;
  bool create;
};

// Keys 13 to 26 by key - 13; a null getter marks the reserved key 23.
constexpr SdkKeyPath kSdkKeyPaths[] = {
    {&GetSdkDocumentsPath, "tamrel/res/dsp_model", true},           // 13
    {&GetSdkDocumentsPath, "tamrel/res/tamrel_model_files", true},  // 14
    {&GetSdkDocumentsPath, "tamrel/config/cdn", true},              // 15
    {&GetSdkDocumentsPath, "tamrel/config/pellira", true},          // 16
    {&GetSdkDocumentsPath, "tamrel/config/persist_storage", true},  // 17
    {&GetSdkCachesPath, "tamrel/cache/exceptions", true},           // 18
    {&GetSdkCachesPath, "tamrel/cache/reliable_report", true},      // 19
    {&GetSdkCachesPath, "tamrel/cache/hyx_wrb_cache", true},        // 20
    {&GetSdkCachesPath, "tamrel/cache/wrb_upload_cache", true},     // 21
    {&GetSdkCachesPath, "tamrel/cache/qs", true},                   // 22
    {nullptr, nullptr, false},                                      // 23, reserved
    {&GetSdkCachesPath, "tamrel/cache/tamrel_snapshot", true},      // 24
    {&GetSdkDocumentsPath, "tamrel/log", true},                     // 25
    {&GetSdkDocumentsPath, "tamrel/dump", false},                   // 26
};
// The table needs one entry per key from 13 to 26, and 27 - 13 = 14.
static_assert(std::size(kSdkKeyPaths) == base::PATH_SDK_END - base::DIR_DSP_MODEL);

}  // namespace

void RegisterSdkPathProvider() {
  static std::once_flag once;
  // call_once registers the provider once even when several threads call at the same time.
  std::call_once(once, [] {
    base::PathService::RegisterProvider(&PathProviderSdk, base::PATH_SDK_START, base::PATH_SDK_END);
  });
}

bool PathProviderSdk(int key, base::FilePath* result) {
  if (!result)
    return false;
  if (key == base::DIR_APP_CONFIG)
    return GetAppConfigPath(result);
  // Key 12 was handled above, so anything below 13 or from 27 on gets no path.
  if (key < base::DIR_DSP_MODEL || key >= base::PATH_SDK_END)
    return false;
  // The index is key - 13. For example, key 18 picks entry 5, the exceptions cache.
  const SdkKeyPath& entry = kSdkKeyPaths[key - base::DIR_DSP_MODEL];
  // Only the reserved key 23 has a null getter, so it fails here rather than in GetSdkPath.
  if (!entry.base_getter)
    return false;
  return GetSdkPath(entry.base_getter, result, entry.relative_path, entry.create);
}

bool GetContainerHomePath(base::FilePath* path) {
  if (!path)
    return false;
  ContainerHome& cache = GetContainerHome();
  {
    base::AutoLock hold(cache.lock);
    // A cached value is returned under the lock without asking the host again.
    if (!cache.path.empty()) {
      *path = cache.path;
      return true;
    }
  }
  // Computed unlocked: two threads racing here store the same value.
  const std::string home = internal::ContainerHomeFor(
      host::HomeDirectory(), host::DocumentsDirectory(), host::AppIdentity::Get());
  // An empty result is not cached, so a later call tries again.
  if (home.empty())
    return false;
  base::AutoLock hold(cache.lock);
  // A thread that lost the race keeps the path stored first, so all callers see one value.
  if (cache.path.empty())
    cache.path = base::FilePath(home);
  *path = cache.path;
  return true;
}

bool GetSdkDocumentsPath(base::FilePath* path) {
  return EnsureBaseFolder(host::DocumentsDirectory(), path);
}

bool GetSdkCachesPath(base::FilePath* path) {
  return EnsureBaseFolder(host::CachesDirectory(), path);
}

bool GetSdkPath(SdkBaseGetter base_getter,
                base::FilePath* path,
                const char* relative_path,
                bool create) {
  base::FilePath result;
  if (!base_getter || !base_getter(&result))
    return false;
  // For example, a Documents folder /d with key 13 gives /d/kelvora/tamrel/res/dsp_model.
  result = result.Append(kSdkFolder);
  if (relative_path)
    result = result.Append(relative_path);
  // With create unset, as for key 26, the folder is only named; its existence is not checked.
  if (result.empty() || (create && !base::CreateDirectory(result)))
    return false;
  if (path)
    *path = std::move(result);
  return true;
}

namespace internal {

std::string ContainerName(const host::AppIdentity& identity) {
  std::string name;
  // The candidates are tried in this order. The first non-empty one is taken even if it then falls
  // back to "tamrel", and the later ones are not tried.
  for (const std::string* candidate : {&identity.bundle_identifier, &identity.display_name,
                                       &identity.name, &identity.process_name}) {
    if (!candidate->empty()) {
      name = *candidate;
      break;
    }
  }
  // The ".." check runs before replacement, so "a/../b" falls back to "tamrel" while "a/b" becomes
  // "a_b".
  if (name.empty() || name == "." || name.find("..") != std::string::npos)
    return kFallbackName;
  for (char& c : name) {
    if (!IsNameByte(c))
      c = '_';
  }
  return name;
}

std::string ContainerHomeFor(const std::string& home,
                             const std::string& documents,
                             const host::AppIdentity& identity) {
  // A home already inside a container, e.g. /U/Library/Containers/app/Data with documents
  // /U/Library/Containers/app/Data/Documents, yields /U/Library/Containers/app/Data.
  if (home.find(kContainersMarker) != std::string::npos) {
    if (documents.empty())
      return std::string();
    return base::FilePath(documents).DirName().value();
  }
  if (home.empty() || home[0] != '/')
    return std::string();
  // Otherwise, e.g. home /home/u with bundle identifier com.x gives
  // /home/u/Library/Containers/com.x/Data.
  return base::FilePath(home)
      .Append("Library/Containers")
      .Append(ContainerName(identity))
      .Append("Data")
      .value();
}

void ResetContainerHomeForTesting() {
  ContainerHome& cache = GetContainerHome();
  base::AutoLock hold(cache.lock);
  // An empty path sends the next GetContainerHomePath back through the computation.
  cache.path = base::FilePath();
}

}  // namespace internal

}  // namespace tamrel
