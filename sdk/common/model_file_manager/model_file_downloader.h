// Turns a model id into a verified, unpacked package on disk: at most one
// task per id, which accepts a valid package already unpacked, or fetches the
// archive with one GET, streams it into {dir}/{id}/{version}/{md5}.zip,
// unpacks it beside itself and verifies it; network and unpack failures are
// retried twice, 3 s after each failure. Every task ends in exactly one
// completion to the receiver, unless it is cancelled first.
//
// RequestDownload and Cancel may be called from any thread; everything else,
// the completions included, runs on the model worker queue ("tamrel_common",
// business id 701). The HTTP callbacks only post there and hold the
// downloader weakly.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DOWNLOADER_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DOWNLOADER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/synchronization/lock.h"
#include "sdk/common/model_file_manager/model_file_verifier.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel {

class ModelFileDefines;

struct ModelDownloadTask {
  int32_t id = 0;
  std::string version;
  std::string url;
  base::FilePath zip_path;
  base::FilePath model_dir;  // the parent of zip_path; the package goes here
  std::unique_ptr<HttpClient> http_client;
  int64_t request_id = 0;  // the request in flight; 0 before the first
  int32_t retry_count = 0;  // 0 to 2
};

class ModelFileDownloader : public std::enable_shared_from_this<ModelFileDownloader> {
 public:
  enum ErrorCode : int32_t {
    kReady = 0,
    kNotFound = 1,
    kDownloadFailed = 2,
    kUnpackFailed = 3,
    kVerifyFailed = 4,
  };

  class Receiver {
   public:
    // On the model worker queue. `model_dir` and `version` are empty unless
    // err_code is kReady.
    virtual void OnDownloadCompleted(int32_t id, int32_t err_code, bool is_local_cached,
                                     const base::FilePath& model_dir,
                                     const std::string& version) = 0;

   protected:
    virtual ~Receiver() = default;
  };

  struct Options {
    // The model worker queue unless set.
    std::shared_ptr<DispatchQueue> queue;
    // CreateHttpClient unless set.
    HttpClientFactory http_client_factory;
    // The process-wide package table unless set.
    ModelFileDefines* defines = nullptr;
    // The build's package key unless set (a 65-byte P-256 point).
    std::optional<std::string> verify_key;
  };

  // `receiver` must outlive the downloader.
  static std::shared_ptr<ModelFileDownloader> Create(Receiver* receiver);
  static std::shared_ptr<ModelFileDownloader> Create(Receiver* receiver, Options options);
  // Cancels every task's request.
  ~ModelFileDownloader();
  ModelFileDownloader(const ModelFileDownloader&) = delete;
  ModelFileDownloader& operator=(const ModelFileDownloader&) = delete;

  // Starts the id's task unless one runs (which then serves this request).
  void RequestDownload(int32_t id, int32_t env);
  // Stops the id's task; no completion follows.
  void Cancel(int32_t id);

  static constexpr int32_t kMaxRetries = 2;
  static constexpr int64_t kRetryDelayUs = 3000000;

  // A placeholder address of the built-in tables (placeholder_url.h) never
  // answers: its download ends at once with kDownloadFailed, no request sent.
  // Tests that serve the built-in table through a fake HTTP service let such
  // addresses through, and put the setting back when they end.
  static void SetPlaceholderAddressesRequestedForTesting(bool requested);

 private:
  using Task = std::shared_ptr<ModelDownloadTask>;

  ModelFileDownloader(Receiver* receiver, Options options);

  void StartTask(Task task);
  void StartDownload(Task task);
  void OnHttpResponse(HttpClient::State state, const HttpClient::Request& request,
                      std::unique_ptr<HttpClient::Response> response,
                      HttpClient::CallbackResult* result);
  void HandleHttpResult(HttpClient::State state, int64_t request_id,
                        std::unique_ptr<HttpClient::Response> response);
  void AppendChunk(const Task& task, const SharedBuffer& body);
  void UnzipAndVerify(const Task& task);
  void Retry(const Task& task, int32_t code);
  void Complete(int32_t id, int32_t code, bool is_local_cached, const base::FilePath& model_dir,
                const std::string& version);
  // Whether `task` is still the id's task.
  bool IsCurrent(const Task& task);

  std::weak_ptr<ModelFileDownloader> weak_self_;
  Receiver* const receiver_;
  base::Lock lock_;
  ModelFileVerifier verifier_;
  std::map<int32_t, Task> tasks_;  // under lock_
  std::map<int64_t, int32_t> requests_;  // request id -> model id, under lock_

  const std::shared_ptr<DispatchQueue> queue_;
  const HttpClientFactory http_client_factory_;
  ModelFileDefines* const defines_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DOWNLOADER_H_
