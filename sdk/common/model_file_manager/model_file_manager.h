// The one entry point through which the SDK obtains model packages by id.
// Requesters hand over a weak pointer to their ModelFileCallback and later
// hear, on the model worker queue ("tamrel_common", business id 701), whether
// the package is ready and where it was unpacked. Requesters of one id share
// one download; a bound external directory or zip replaces the download, a
// bound http(s) address replaces its URL.
//
// RequestModelFile, CancelModelFile and BindExternalModelFile may be called
// from any thread, also from inside a callback (no lock is held while
// callbacks run). Loads, downloads and completions run on the worker queue.
// Invalid ids are refused silently by requests and cancels.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_MANAGER_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_MANAGER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/synchronization/lock.h"
#include "sdk/common/model_file_manager/local_file_loader/local_file_loader.h"
#include "sdk/common/model_file_manager/model_file_downloader.h"
#include "sdk/common/model_file_manager/model_file_verifier.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel {

class ConfigCenter;
class ModelFileDefines;
class ModelFileVersionMonitor;

class ModelFileCallback {
 public:
  // On the model worker queue. `model_dir` holds the unpacked package and
  // `version` its version when `success`; both are empty otherwise.
  virtual void OnModelFileCompleted(int32_t id, bool success, bool is_local_cached,
                                    const base::FilePath& model_dir,
                                    const std::string& version) = 0;
  virtual ~ModelFileCallback() = default;
};

class ModelFileManager : public ModelFileDownloader::Receiver {
 public:
  // Completion codes (the callback sees success = kReady only).
  using ErrorCode = ModelFileDownloader::ErrorCode;

  // Status-center keys: real downloads finished, and those that succeeded.
  static constexpr uint64_t kDownloadCountKey = 37008;
  static constexpr uint64_t kDownloadSuccessKey = 37009;

  struct Options {
    // The model worker queue unless set.
    std::shared_ptr<DispatchQueue> queue;
    // CreateHttpClient unless set.
    HttpClientFactory http_client_factory;
    // The process-wide package table unless set.
    ModelFileDefines* defines = nullptr;
    // The build's package key unless set (a 65-byte P-256 point).
    std::optional<std::string> verify_key;
    // CreateLocalFileLoader unless set.
    std::unique_ptr<LocalFileLoader> local_file_loader;
    // The process-wide configuration center unless set (beta versions).
    ConfigCenter* config_center = nullptr;
  };

  // Made on first use with the defaults, never destroyed; the beta versions
  // of the configuration are applied before it is returned.
  static ModelFileManager* GetInstance();

  // For tests; `options` as above. Applies the beta versions too.
  explicit ModelFileManager(Options options);
  ~ModelFileManager() override;
  ModelFileManager(const ModelFileManager&) = delete;
  ModelFileManager& operator=(const ModelFileManager&) = delete;

  // Asks for the package of `id`; the answer comes through `callback`, once,
  // unless the registration is cancelled. A callback object already waiting
  // for the id is not registered again. `allow_local` lets the host's local
  // file loader supply the package.
  void RequestModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback, int32_t env,
                        bool allow_local);
  // Withdraws the callback's registration; the last one stops the download.
  void CancelModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback);
  // Before a request: an "http://" or "https://" address (any case) becomes
  // the id's download URL; any other text names a local directory or zip
  // archive every later request of the id loads from.
  void BindExternalModelFile(int32_t id, const std::string& path);

  // From the downloader and the manager's own loads, on the worker queue:
  // calls every live registration of the id in order and ends them all.
  void OnDownloadCompleted(int32_t id, int32_t err_code, bool is_local_cached,
                           const base::FilePath& model_dir, const std::string& version) override;

 private:
  using CallbackList = std::list<std::weak_ptr<ModelFileCallback>>;

  bool AddCallback(int32_t id, const std::weak_ptr<ModelFileCallback>& callback);
  // The number of registrations left, or nothing when none was removed.
  std::optional<size_t> RemoveCallback(int32_t id,
                                       const std::weak_ptr<ModelFileCallback>& callback);
  void LoadExternalModel(int32_t id, const base::FilePath& path, int32_t env);
  void LoadLocalResource(int32_t id, int32_t env);
  // Completes a load from a bound path with code 0 when `dir` holds a valid
  // package of `version`.
  bool CompleteIfValid(int32_t id, const base::FilePath& dir, const std::string& version);

  base::Lock lock_;
  std::shared_ptr<ModelFileDownloader> downloader_;
  ModelFileVerifier verifier_;
  std::shared_ptr<ModelFileVersionMonitor> version_monitor_;
  std::unique_ptr<LocalFileLoader> local_file_loader_;
  std::map<int32_t, CallbackList> callbacks_;  // under lock_
  std::map<int32_t, base::FilePath> external_paths_;  // under lock_

  const std::shared_ptr<DispatchQueue> queue_;
  ModelFileDefines* const defines_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_MANAGER_H_
