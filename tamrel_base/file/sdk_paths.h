// Where the SDK keeps its files: the path keys 12 to 26 of base::PathService
// and the builders behind them.
//
// Components never build these paths themselves; they ask
// base::PathService::Get for a key below, once RegisterSdkPathProvider has run
// (the library initialisation calls it; it is idempotent). The service caches
// each key's first answer, so a later lookup returns the same path without
// creating its folder again.
//
// On this platform the two base folders are the host's storage folders
// (platform/host/host_paths.h): "Documents" is host::DocumentsDirectory() and
// "Caches" host::CachesDirectory(); everything below them is the SDK's own
// layout, "kelvora/tamrel/...". A host folder that is empty or relative fails
// the lookups that need it. Every function here is safe from any thread and
// logs nothing; callers decide what a failure means.
#ifndef TAMREL_BASE_FILE_SDK_PATHS_H_
#define TAMREL_BASE_FILE_SDK_PATHS_H_

#include <string>

#include "platform/base/files/file_path.h"
#include "platform/host/app_identity.h"

namespace base {

// The SDK's keys, after the base kit's own (base_paths.h). Folders marked
// "created" are made with their parents by the lookup, which fails when that
// is impossible.
enum SdkPathKey {
  PATH_SDK_START = 12,
  // $XDG_CONFIG_HOME (else ~/.config)/<kSdkIdentifier>/config; created when
  // missing, but the lookup succeeds even when that fails.
  DIR_APP_CONFIG = 12,
  DIR_DSP_MODEL = 13,         // Documents/kelvora/tamrel/res/dsp_model, created
  DIR_MODEL_FILES = 14,       // Documents/kelvora/tamrel/res/tamrel_model_files, created
  DIR_CDN_CONFIG = 15,        // Documents/kelvora/tamrel/config/cdn, created
  DIR_PELLIRA_CONFIG = 16,    // Documents/kelvora/tamrel/config/pellira, created
  DIR_PERSIST_STORAGE = 17,   // Documents/kelvora/tamrel/config/persist_storage, created
  DIR_EXCEPTIONS = 18,        // Caches/kelvora/tamrel/cache/exceptions, created
  DIR_RELIABLE_REPORT = 19,   // Caches/kelvora/tamrel/cache/reliable_report, created
  DIR_HYX_WRB_CACHE = 20,     // Caches/kelvora/tamrel/cache/hyx_wrb_cache, created
  DIR_WRB_UPLOAD_CACHE = 21,  // Caches/kelvora/tamrel/cache/wrb_upload_cache, created
  DIR_QS_CACHE = 22,          // Caches/kelvora/tamrel/cache/qs, created
  // 23 is reserved and yields no path.
  DIR_SNAPSHOT = 24,  // Caches/kelvora/tamrel/cache/tamrel_snapshot, created
  DIR_SDK_LOG = 25,   // Documents/kelvora/tamrel/log, created
  DIR_SDK_DUMP = 26,  // Documents/kelvora/tamrel/dump, not created
  PATH_SDK_END = 27,
};

}  // namespace base

namespace tamrel {

// The fixed reverse-DNS identifier of the SDK, used by DIR_APP_CONFIG.
inline constexpr char kSdkIdentifier[] = "com.tamrel.kelvora";

// Adds the provider of the keys above to base::PathService, once per process.
void RegisterSdkPathProvider();

// The provider itself: fills `result` for the keys above; false for any other
// key and for a lookup that fails. No caching of its own.
bool PathProviderSdk(int key, base::FilePath* result);

// The container-shaped home of the host application, computed on the first
// successful call and kept for the process: <home>/Library/Containers/<name>/Data,
// or, when the home itself lies in such a container, the parent of the
// Documents folder. The base folders below do not live in it on this platform.
bool GetContainerHomePath(base::FilePath* path);

// The two base folders, made with their parents on every call. `path` may be
// null: the call then only ensures the folder. False, leaving `path` alone,
// when the host gives no absolute folder or it cannot be made.
bool GetSdkDocumentsPath(base::FilePath* path);
bool GetSdkCachesPath(base::FilePath* path);

// The common builder of keys 13 to 26: the base folder from `base_getter`,
// then "kelvora", then `relative_path` unless null; made with its parents when
// `create` is set. `path` may be null. False, leaving `path` alone, when the
// base fails or the folder cannot be made.
using SdkBaseGetter = bool (*)(base::FilePath* path);
bool GetSdkPath(SdkBaseGetter base_getter,
                base::FilePath* path,
                const char* relative_path,
                bool create);

namespace internal {

// The name the container home is formatted with: the first non-empty of the
// bundle identifier, display name, name and process name, else "tamrel".
// Bytes outside [A-Za-z0-9._-] become '_', and "." or a name holding ".."
// gives "tamrel", so the name is always one harmless path component.
std::string ContainerName(const host::AppIdentity& identity);

// The container home for a user home, a Documents folder and an identity:
// the parent of `documents` (empty when it is empty) when `home` holds
// "/Library/Containers/", else <home>/Library/Containers/<name>/Data (empty
// when `home` is not absolute).
std::string ContainerHomeFor(const std::string& home,
                             const std::string& documents,
                             const host::AppIdentity& identity);

// Forgets the cached container home, so the next call computes it again.
void ResetContainerHomeForTesting();

}  // namespace internal

}  // namespace tamrel

#endif  // TAMREL_BASE_FILE_SDK_PATHS_H_
