// The session side of the HTTP client: owns the client's CurlSession (made
// by the first request, dropped by CancelAll), keeps one HttpTask record per
// running request, turns transfer events into the callbacks of HttpClient
// and applies pausing and the receive speed limit.
//
// Every public operation may be called from any thread. One non-recursive
// lock guards the records, the session and the configuration, and is held
// while callbacks run on the delivery thread; so callbacks must not call
// back into the client. A record's transfer is cancelled when the record
// goes, and no event of it reaches a callback afterwards.
#ifndef TAMREL_BASE_HTTP_HTTP_CLIENT_CURL_IMPL_H_
#define TAMREL_BASE_HTTP_HTTP_CLIENT_CURL_IMPL_H_

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/synchronization/lock.h"
#include "platform/net/base/ip_endpoint.h"
#include "tamrel_base/http/curl_session.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/multipart_body.h"

namespace tamrel {

// The name log readers know the client's lines by.
inline constexpr char kHttpClientLogFile[] = "../../tamrel_base/http/http_client_apple";

class HttpClientCurlImpl final : public TransferOwner {
 public:
  explicit HttpClientCurlImpl(const HttpClientConfig& config);
  ~HttpClientCurlImpl() override;
  HttpClientCurlImpl(const HttpClientCurlImpl&) = delete;
  HttpClientCurlImpl& operator=(const HttpClientCurlImpl&) = delete;

  // Start a request whose copy already has its id.
  void SendOnce(std::unique_ptr<HttpClient::Request> request, HttpClient::OnceCallback callback);
  void SendRepeating(std::unique_ptr<HttpClient::Request> request,
                     HttpClient::RepeatingCallback callback);
  void Upload(std::unique_ptr<HttpClient::Request> request, HttpClient::OnceCallback callback,
              HttpClient::ProgressCallback progress);

  void Cancel(int64_t id);
  // Returns once the old session's thread has stopped.
  void CancelAll();
  void UpdateConfig(const HttpClientConfig& config);
  void ResumeRepeatDownloading(int64_t id);

  // TransferOwner, on the delivery thread:
  bool OnTransferHead(Transfer* transfer) override;
  size_t OnTransferData(Transfer* transfer, const char* data, size_t size) override;
  void OnTransferDone(Transfer* transfer, CURLcode result) override;
  void OnTransferResumeTimer(Transfer* transfer) override;

 private:
  struct HttpTask {
    HttpTask() = default;
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;
    // Stops its transfer.
    ~HttpTask();

    std::shared_ptr<CurlSession> session;
    uint64_t serial = 0;  // of its transfer
    std::unique_ptr<HttpClient::Request> request;
    HttpClient::OnceCallback once_callback;
    HttpClient::RepeatingCallback repeating_callback;
    HttpClient::ProgressCallback progress_callback;
    bool is_once = false;
    net::IPEndPoint remote_address;
    // Monotonic milliseconds when the transfer started or last resumed, and
    // the body bytes received since.
    int64_t start_time_ms = 0;
    int64_t received_bytes = 0;
    bool paused = false;
    uint32_t redirect_count = 0;
    std::string redirect_url;
    bool is_upload = false;
    // The multipart texts and the file size of an upload.
    MultipartBody multipart;
  };

  void Start(std::unique_ptr<HttpClient::Request> request, std::unique_ptr<HttpTask> task,
             bool delegate_driven);
  // Start's work under the lock: the record goes in (a record of the same id
  // moves to `replaced`) and the transfer to the session. Returns the number
  // of records.
  size_t StartLocked(std::unique_ptr<HttpClient::Request> request, std::unique_ptr<HttpTask> task,
                     bool delegate_driven, std::unique_ptr<HttpTask>* replaced);
  // Makes the session when there is none; its settings come from the
  // configuration now in force and from `url`.
  void CreateSessionLocked(const std::string& url);
  // `upload` is the body of an upload, null for other requests.
  std::unique_ptr<Transfer> MakeTransferLocked(const HttpClient::Request& request,
                                               bool delegate_driven, const MultipartBody* upload);
  // Runs the progress callback of upload `id` with the bytes of its file
  // read so far; on the delivery thread.
  void OnUploadProgress(int64_t id, uint64_t serial, uint64_t position);
  // The record of the transfer, when it is still the current one of its id.
  HttpTask* FindTaskLocked(const Transfer* transfer);
  bool IsSessionCurrentLocked(const Transfer* transfer) const {
    return session_ && session_.get() == transfer->session;
  }
  // Counts a redirect that libcurl is about to follow; false refuses it.
  bool OnRedirectHead(Transfer* transfer, const std::string& location);
  // Builds the response and runs the callback. At the end of the request
  // (kCompleted, kFailed) the record leaves the map for `ended`, which the
  // caller destroys once the lock is free. True when the transfer is to
  // pause.
  bool OnResponseLocked(HttpClient::State state, int32_t code, const std::string& message,
                        Transfer* transfer, const std::map<std::string, std::string>* headers,
                        const uint8_t* data, size_t size, std::unique_ptr<HttpTask>* ended);
  void ResumeTaskLocked(HttpTask* task);
  int32_t MapHttpStatus(long status);
  int32_t MapTransferError(const Transfer* transfer, CURLcode result);

  // Runs `run`, a callback of a request, noting this thread as the one inside
  // a callback; then the cancels it asked for.
  template <typename Run>
  void RunCallbackLocked(Run run);

  base::Lock lock_;
  // The thread running a callback, while it runs one; no thread otherwise.
  std::atomic<std::thread::id> callback_thread_{};
  // Ids a callback cancelled (a misuse), dropped once it returns.
  std::vector<int64_t> cancels_from_callback_;
  std::shared_ptr<CurlSession> session_;
  std::map<int64_t, std::unique_ptr<HttpTask>> task_map_;
  HttpClientConfig config_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_HTTP_CLIENT_CURL_IMPL_H_
