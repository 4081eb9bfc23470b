// HttpClient over libcurl: checks and prepares each request, gives it its
// id and hands it to HttpClientCurlImpl.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/http_client_curl_impl.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// Every send path checks the request, takes a heap copy with a fresh id from Prepare and hands
// ownership to impl_. A return of 0 means the request was refused before any transfer was made.
class HttpClientCurl final : public HttpClient {
 public:
  explicit HttpClientCurl(const HttpClientConfig& config)
      : impl_(std::make_unique<HttpClientCurlImpl>(config)) {}
  // CancelAll returns only once the old session's thread has stopped, so no transfer event can
  // reach impl_ while or after it is reset.
  ~HttpClientCurl() override {
    impl_->CancelAll();
    impl_.reset();
  }

  int64_t SendRequest(const Request& request, OnceCallback callback) override {
    if (!CheckSend(request))
      return 0;
    std::unique_ptr<Request> copy = Prepare(request);
    // Read before the move, because copy is empty once SendOnce owns it.
    const int64_t id = copy->id;
    impl_->SendOnce(std::move(copy), std::move(callback));
    return id;
  }

  // Goes through SendRepeating, whose transfer is delegate-driven: heads and body chunks reach the
  // callback as they arrive.
  int64_t SendRequest(const Request& request, RepeatingCallback callback) override {
    if (!CheckSend(request))
      return 0;
    std::unique_ptr<Request> copy = Prepare(request);
    const int64_t id = copy->id;
    impl_->SendRepeating(std::move(copy), std::move(callback));
    return id;
  }

  int64_t UploadFile(const Request& request, OnceCallback callback,
                     ProgressCallback progress) override;

  void Cancel(int64_t id) override { impl_->Cancel(id); }
  void CancelAll() override { impl_->CancelAll(); }
  void UpdateConfig(const HttpClientConfig& config) override { impl_->UpdateConfig(config); }
  void ResumeRepeatDownloading(int64_t id) override { impl_->ResumeRepeatDownloading(id); }

 private:
  // The prepared heap copy with its new id.
  static std::unique_ptr<Request> Prepare(const Request& request) {
    // When PrepareRequest gives nothing, the caller's request is copied unchanged.
    std::optional<Request> prepared = PrepareRequest(request);
    auto copy = std::make_unique<Request>(prepared ? std::move(*prepared) : request);
    // Any id already in the request is overwritten, so sending the same Request twice gives two
    // ids.
    copy->id = NextHttpRequestId();
    return copy;
  }

  // False, after the error line, when url or method is empty, or the method
  // is no HTTP token.
  bool CheckSend(const Request& request) {
    if (request.url.empty() || request.method.empty()) {
      LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__,
                       "(%p)http send failed, url or method is empty", this);
      return false;
    }
    return CheckMethod(request);
  }

  // A method goes into the request line as it is: anything but a token (RFC
  // 9110 section 5.6.2) could add lines of its own to the request head.
  bool CheckMethod(const Request& request) {
    if (IsHttpToken(request.method))
      return true;
    LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__,
                     "(%p)http send failed, the method is not an HTTP token", this);
    return false;
  }

  static bool IsHttpToken(const std::string& text) {
    static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    // all_of is true for an empty string; every caller rejects an empty method before reaching
    // this.
    return std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             kTokenSymbols.find(c) != std::string_view::npos;
    });
  }

  std::unique_ptr<HttpClientCurlImpl> impl_;
};

// The checks run in this order: url and method, then the file path, then the method token. Only
// after all of them does the request take the same Prepare path as a plain send.
int64_t HttpClientCurl::UploadFile(const Request& request, OnceCallback callback,
                                   ProgressCallback progress) {
  if (request.url.empty() || request.method.empty()) {
    LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__,
                     "(%p)http upload file failed, url or method is empty", this);
    return 0;
  }
  if (request.upload_file_path.empty()) {
    LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__,
                     "(%p)http upload file failed, file path is empty", this);
    return 0;
  }
  if (!CheckMethod(request))
    return 0;
  std::unique_ptr<Request> copy = Prepare(request);
  const int64_t id = copy->id;
  impl_->Upload(std::move(copy), std::move(callback), std::move(progress));
  return id;
}

}  // namespace

std::unique_ptr<HttpClient> CreateHttpClient(const HttpClientConfig& config) {
  return std::make_unique<HttpClientCurl>(config);
}

}  // namespace tamrel
