/*
 * Hands out model packages by id to callbacks held by weak pointer. A request registers its
 * callback under the id. Then one of three sources supplies the package: a bound local directory
 * or zip, the host's local file loader, or the downloader, which is given the manager as its
 * receiver. The per-id callback lists and the bound paths are shared across threads under lock_,
 * and the manager's own loads run on queue_. Completion snapshots and clears the id's list under
 * the lock, then calls the callbacks without it. The constructor loads the version monitor and the
 * destructor unloads it.
 */
#include "sdk/common/model_file_manager/model_file_manager.h"

#include <string.h>
#include <strings.h>

#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_version_monitor.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t length = strlen(prefix);
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// Case-insensitive test on the last strlen(suffix) characters. The size check keeps the pointer
// arithmetic inside text, so "bound.ZIP" ends with ".zip" while "zip" does not.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t length = strlen(suffix);
  return text.size() >= length &&
         strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

// A set key gives a keyed verifier; with no key the verifier is default-constructed.
ModelFileVerifier MakeManagerVerifier(const std::optional<std::string>& key) {
  return key ? ModelFileVerifier(*key) : ModelFileVerifier();
}

}  // namespace

// A function-local static, so construction runs once even under concurrent first calls, and the
// instance is never deleted.
ModelFileManager* ModelFileManager::GetInstance() {
  static ModelFileManager* const instance = new ModelFileManager(Options());
  return instance;
}

ModelFileManager::ModelFileManager(Options options)
    : verifier_(MakeManagerVerifier(options.verify_key)),
      queue_(options.queue ? options.queue : ThreadManager::GetDispatchQueue(kBizIdCommon)),
      defines_(options.defines ? options.defines : ModelFileDefines::GetInstance()) {
  // Built in the body, after queue_ and defines_ have settled on their defaults, so the downloader
  // shares the manager's queue and package table.
  ModelFileDownloader::Options downloader_options;
  downloader_options.queue = queue_;
  downloader_options.http_client_factory = std::move(options.http_client_factory);
  downloader_options.defines = defines_;
  downloader_options.verify_key = options.verify_key;
  downloader_ = ModelFileDownloader::Create(this, std::move(downloader_options));
  // An injected loader is taken over; otherwise CreateLocalFileLoader supplies one.
  local_file_loader_ = options.local_file_loader ? std::move(options.local_file_loader)
                                                 : CreateLocalFileLoader();
  // Loaded here and unloaded in the destructor, so the monitor's lifetime matches the manager's.
  version_monitor_ = ModelFileVersionMonitor::Create(options.config_center, defines_);
  version_monitor_->Load();
}

ModelFileManager::~ModelFileManager() {
  version_monitor_->Unload();
}

void ModelFileManager::RequestModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback,
                                        int32_t env, bool allow_local) {
  // Invalid ids return with no log and no callback.
  if (!defines_->IsValidModelId(id))
    return;
  // Stops when the callback has expired or already waits for this id, so a repeated request
  // neither logs nor starts a second load.
  if (!AddCallback(id, callback))
    return;
  // The bound path is copied out under lock_, and the lock is released before posting, so the load
  // never starts with lock_ held.
  base::FilePath external_path;
  {
    base::AutoLock lock(lock_);
    auto found = external_paths_.find(id);
    if (found != external_paths_.end())
      external_path = found->second;
  }
  // Sources are tried in order: a bound local path, then the host loader when allowed, then the
  // downloader. Each external request posts its own load. The first load to finish serves every
  // waiting callback, and later ones find an empty list. With base::Unretained the manager must
  // outlive the posted task.
  if (!external_path.empty() && queue_) {
    queue_->RunOrPostTask(FROM_HERE,
                          base::BindOnce(&ModelFileManager::LoadExternalModel,
                                         base::Unretained(this), id, external_path, env));
    return;
  }
  // The host loader is asked by the package md5 for this env. Without a queue the request falls
  // through to the downloader.
  if (allow_local && local_file_loader_ && queue_ &&
      local_file_loader_->HasResource(defines_->GetModelFileInfo(id, env).md5)) {
    queue_->RunOrPostTask(FROM_HERE, base::BindOnce(&ModelFileManager::LoadLocalResource,
                                                    base::Unretained(this), id, env));
    return;
  }
  // Reached by every newly registered callback that no bound path or host loader serves.
  downloader_->RequestDownload(id, env);
}

void ModelFileManager::CancelModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback) {
  if (!defines_->IsValidModelId(id))
    return;
  // nullopt when the callback has expired or was not registered; otherwise the count left, which
  // includes expired entries.
  const std::optional<size_t> remain = RemoveCallback(id, callback);
  // Only the removal that empties the list cancels the download. For example, with two requesters
  // the first cancel leaves 1 and the download keeps running.
  if (remain && *remain == 0)
    downloader_->Cancel(id);
  // value_or(0) logs 0 both when the last registration left and when nothing was removed.
  LogPrint(LOG_INFO, __FILE__, __LINE__, "cancel model file download, id: %d, remain requests: %zu",
           id, remain.value_or(0));
}

void ModelFileManager::BindExternalModelFile(int32_t id, const std::string& path) {
  if (!defines_->IsValidModelId(id) || path.empty()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "invalid model file id: %d, path: %s", id,
             path.c_str());
    return;
  }
  // Addresses are stored in the package table as the id's URL, not here, so they only change where
  // the downloader fetches from.
  if (StartsWithNoCase(path, "http://") || StartsWithNoCase(path, "https://")) {
    defines_->SetModelUrl(id, path);
  } else {
    // Replaces any earlier binding for the id and applies to every later request. Whether it names
    // a directory or a zip is decided only when it is loaded.
    base::AutoLock lock(lock_);
    external_paths_[id] = base::FilePath(path);
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "bind external model file, id: %d, path: %s", id,
           path.c_str());
}

bool ModelFileManager::AddCallback(int32_t id, const std::weak_ptr<ModelFileCallback>& callback) {
  // Compared through owning pointers, so two weak pointers to one object count as the same
  // requester.
  const std::shared_ptr<ModelFileCallback> requester = callback.lock();
  if (!requester)
    return false;
  size_t total = 0;
  {
    base::AutoLock lock(lock_);
    // operator[] creates the id's list on first use.
    CallbackList& list = callbacks_[id];
    // Expired entries stay in the list and count toward the logged total until a completion clears
    // them.
    for (const std::weak_ptr<ModelFileCallback>& entry : list) {
      if (entry.lock() == requester)
        return false;
    }
    list.push_back(callback);
    total = list.size();
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "request model file, id: %d, total requests: %zu", id,
           total);
  return true;
}

std::optional<size_t> ModelFileManager::RemoveCallback(
    int32_t id, const std::weak_ptr<ModelFileCallback>& callback) {
  const std::shared_ptr<ModelFileCallback> requester = callback.lock();
  if (!requester)
    return std::nullopt;
  base::AutoLock lock(lock_);
  // Only the first match is erased; while an object is alive, AddCallback keeps at most one entry
  // for it.
  CallbackList& list = callbacks_[id];
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    if (entry->lock() == requester) {
      list.erase(entry);
      return list.size();
    }
  }
  return std::nullopt;
}

bool ModelFileManager::CompleteIfValid(int32_t id, const base::FilePath& dir,
                                       const std::string& version) {
  // A failed verification returns false without completing, so the caller can try another source.
  if (!verifier_.Verify(dir, version))
    return false;
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "load external model success, id: %d, path: %s, version: %s", id, dir.value().c_str(), version.c_str());
  // Reports dir as the model dir, with is_local_cached set because nothing was downloaded.
  OnDownloadCompleted(id, ModelFileDownloader::kReady, true, dir, version);
  return true;
}

void ModelFileManager::LoadExternalModel(int32_t id, const base::FilePath& path, int32_t env) {
  const ModelFileInfo info = defines_->GetModelFileInfo(id, env);
  // Zips are unpacked into target, the folder holding the id's local model file.
  const base::FilePath target = info.local_path.DirName();
  const std::string& version = info.version;
  // A directory is verified and served in place; nothing is copied into target.
  if (base::DirectoryExists(path)) {
    if (CompleteIfValid(id, path, version))
      return;
  } else if (EndsWithNoCase(path.value(), ".zip")) {
    if (CompleteIfValid(id, target, version))
      return;
    // The old folder is removed before unpacking, so stale files cannot mix with the new package.
    defines_->RemoveModelDir(id);
    if (!defines_->Unzip(path, target)) {
      LogPrint(LOG_ERROR, __FILE__, __LINE__, "unzip model file failed, id: %d, path: %s", id,
               path.value().c_str());
      OnDownloadCompleted(id, ModelFileDownloader::kUnpackFailed, true, base::FilePath(),
                          std::string());
      return;
    }
    if (CompleteIfValid(id, target, version))
      return;
  }
  // Reached when a directory or unpacked zip fails verification, and for any path that is neither
  // a directory nor a .zip, such as a plain .bin file.
  LogPrint(LOG_ERROR, __FILE__, __LINE__,
           "load external model failed, id: %d, path: %s, version: %s", id, path.value().c_str(), version.c_str());
  OnDownloadCompleted(id, ModelFileDownloader::kVerifyFailed, true, base::FilePath(),
                      std::string());
}

void ModelFileManager::LoadLocalResource(int32_t id, int32_t env) {
  // Same target as for external zips. A valid package already there is served without calling the
  // loader.
  const ModelFileInfo info = defines_->GetModelFileInfo(id, env);
  const base::FilePath target = info.local_path.DirName();
  if (verifier_.Verify(target, info.version)) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "local model cache valid, id: %d, path: %s", id,
             target.value().c_str());
    OnDownloadCompleted(id, ModelFileDownloader::kReady, true, target, info.version);
    return;
  }
  defines_->RemoveModelDir(id);
  // The loader writes the resource named by the md5 into the emptied target.
  if (!local_file_loader_->Load(info.md5, target)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "load model from local resource failed, id: %d, filename: %s", id, info.md5.c_str());
    OnDownloadCompleted(id, ModelFileDownloader::kNotFound, true, base::FilePath(),
                        std::string());
    return;
  }
  // Loaded files are verified against the version like any other source.
  if (!verifier_.Verify(target, info.version)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "verify local model failed, id: %d", id);
    OnDownloadCompleted(id, ModelFileDownloader::kVerifyFailed, true, base::FilePath(),
                        std::string());
    return;
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "load model from local resource success, id: %d, path: %s",
           id, target.value().c_str());
  OnDownloadCompleted(id, ModelFileDownloader::kReady, true, target, info.version);
}

void ModelFileManager::OnDownloadCompleted(int32_t id, int32_t err_code, bool is_local_cached,
                                           const base::FilePath& model_dir,
                                           const std::string& version) {
  // Live callbacks are collected under the lock and called after it is released, so a callback can
  // call RequestModelFile or CancelModelFile without deadlocking on lock_.
  std::vector<std::shared_ptr<ModelFileCallback>> live;
  {
    base::AutoLock lock(lock_);
    CallbackList& list = callbacks_[id];
    for (const std::weak_ptr<ModelFileCallback>& entry : list) {
      if (std::shared_ptr<ModelFileCallback> callback = entry.lock())
        live.push_back(std::move(callback));
    }
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "request model file completed, id: %d, total requests: %zu, actual callbacks: %zu", id,
             list.size(), live.size());
    // Clearing ends every registration, expired ones included. A request made inside a callback
    // then starts a new list and a new load.
    list.clear();
  }
  // Call order is registration order, and success is true only for kReady.
  for (const std::shared_ptr<ModelFileCallback>& callback : live)
    callback->OnModelFileCompleted(id, err_code == ModelFileDownloader::kReady, is_local_cached,
                                   model_dir, version);
  // Only completions that are not local-cached are counted: one download, plus one success for
  // kReady.
  if (!is_local_cached) {
    StatusCenter::Accumulate(kDownloadCountKey, 1);
    if (err_code == ModelFileDownloader::kReady)
      StatusCenter::Accumulate(kDownloadSuccessKey, 1);
  }
}

}  // namespace tamrel
