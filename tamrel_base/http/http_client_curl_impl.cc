/*
 * Implements the session side declared in the header. Each public send builds an HttpTask, keeps
 * it in task_map_ under the request id and adds a Transfer to the lazily made CurlSession.
 * Transfer events from the delivery thread find their record by id and serial, build a Response
 * and run the callback with lock_ held. A process-wide serial tells a stale transfer of a reused
 * id from the current one, and a session check drops events of a session that CancelAll has
 * replaced. Records leave the map on completion, failure or cancel and are destroyed once the lock
 * is free. Pauses come from a repeating callback's result or from the receive speed limit, which
 * schedules a resume timer.
 */
#include "tamrel_base/http/http_client_curl_impl.h"

#include <errno.h>
#include <strings.h>

#include <atomic>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/time/time.h"
#include "tamrel_base/http/curl_request.h"
#include "tamrel_base/http/custom_http_dns.h"
#include "tamrel_base/http/http_status_text.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// Start logs once the number of records reaches this, throttled to one line per interval.
constexpr size_t kManyRequests = 6;
constexpr int kManyRequestsLogIntervalMs = 10000;

// Shared by every client. fetch_add plus one makes the first serial 1, so a serial of 0 in a
// record means it has no transfer.
std::atomic<uint64_t> g_last_transfer_serial{0};

int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

}  // namespace

// The shared session keeps the CurlSession alive, so a record cleared after CancelAll dropped
// session_ can still remove its transfer.
HttpClientCurlImpl::HttpTask::~HttpTask() {
  if (session && serial != 0)
    session->Remove(serial);
}

// The module's initialization result is not checked.
HttpClientCurlImpl::HttpClientCurlImpl(const HttpClientConfig& config) : config_(config) {
  (void)InitializeHttpModule();
  LogPrintOnChange(LOG_INFO, kHttpClientLogFile, __LINE__, "Create httpclient:%p", this);
}

HttpClientCurlImpl::~HttpClientCurlImpl() {
  CancelAll();
  LogPrintOnChange(LOG_INFO, kHttpClientLogFile, __LINE__, "(%p)Destroy httpclient finish", this);
}

// Not delegate-driven: OnTransferHead skips its heads, and the callback runs once at the end with
// the status, the headers and the whole body.
void HttpClientCurlImpl::SendOnce(std::unique_ptr<HttpClient::Request> request,
                                  HttpClient::OnceCallback callback) {
  auto task = std::make_unique<HttpTask>();
  task->once_callback = std::move(callback);
  task->is_once = true;
  Start(std::move(request), std::move(task), /*delegate_driven=*/false);
}

void HttpClientCurlImpl::SendRepeating(std::unique_ptr<HttpClient::Request> request,
                                       HttpClient::RepeatingCallback callback) {
  auto task = std::make_unique<HttpTask>();
  task->repeating_callback = std::move(callback);
  Start(std::move(request), std::move(task), /*delegate_driven=*/true);
}

// Delegate-driven like a repeating send; is_once makes OnResponseLocked ignore any pause for it,
// including the speed limit.
void HttpClientCurlImpl::Upload(std::unique_ptr<HttpClient::Request> request,
                                HttpClient::OnceCallback callback,
                                HttpClient::ProgressCallback progress) {
  auto task = std::make_unique<HttpTask>();
  task->once_callback = std::move(callback);
  task->progress_callback = std::move(progress);
  task->is_once = true;
  task->is_upload = true;
  Start(std::move(request), std::move(task), /*delegate_driven=*/true);
}

void HttpClientCurlImpl::Cancel(int64_t id) {
  // Only the thread inside a callback sees its own id here, and it holds the
  // lock: waiting for it would never end.
  const bool cancel_from_own_callback =
      callback_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  if (cancel_from_own_callback) {
    LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__,
                     "(%p)Cancel(%lld) called from a callback of the same client; the request "
                     "is cancelled when the callback returns",
                     this, static_cast<long long>(id));
    // The condition is false here, so debug builds stop at this check; other builds queue the id
    // for RunCallbackLocked to erase.
    DCHECK(!cancel_from_own_callback);
    cancels_from_callback_.push_back(id);
    return;
  }
  // Declared first, so the record (and its callbacks) goes after the lock.
  std::unique_ptr<HttpTask> task;
  base::AutoLock lock(lock_);
  // An unknown or already finished id does nothing.
  auto it = task_map_.find(id);
  if (it != task_map_.end()) {
    task = std::move(it->second);
    task_map_.erase(it);
  }
}

// Takes the session and every record out under the lock, so a later request builds a new session
// with the configuration then in force.
void HttpClientCurlImpl::CancelAll() {
  std::shared_ptr<CurlSession> session;
  std::map<int64_t, std::unique_ptr<HttpTask>> tasks;
  {
    base::AutoLock lock(lock_);
    session = std::move(session_);
    tasks.swap(task_map_);
  }
  // Each record's destructor removes its transfer from the old session, outside lock_.
  tasks.clear();
  // Waits for a delivery in progress; none starts afterwards, as the
  // session is no longer current.
  if (session)
    session->Shutdown();
}

void HttpClientCurlImpl::UpdateConfig(const HttpClientConfig& config) {
  base::AutoLock lock(lock_);
  // The session's proxy and multiplex settings were fixed when it was made, so these fields count
  // only after CancelAll drops it; the speed limit is read at every data event.
  config_ = config;
  if (config_.max_recv_speed > 0) {
    // Only the measuring window restarts; received_bytes keeps its count.
    const int64_t now = NowMs();
    for (auto& [id, task] : task_map_)
      task->start_time_ms = now;
  }
}

void HttpClientCurlImpl::ResumeRepeatDownloading(int64_t id) {
  base::AutoLock lock(lock_);
  // An id of 0 resumes every paused record.
  if (id == 0) {
    for (auto& [task_id, task] : task_map_)
      ResumeTaskLocked(task.get());
    return;
  }
  auto it = task_map_.find(id);
  if (it != task_map_.end())
    ResumeTaskLocked(it->second.get());
}

void HttpClientCurlImpl::Start(std::unique_ptr<HttpClient::Request> request,
                               std::unique_ptr<HttpTask> task, bool delegate_driven) {
  size_t running = 0;
  {
    // Declared before the lock, so a record replaced under the same id is destroyed, and its old
    // transfer removed, after the lock is free.
    std::unique_ptr<HttpTask> replaced;
    base::AutoLock lock(lock_);
    running = StartLocked(std::move(request), std::move(task), delegate_driven, &replaced);
  }
  // Written once the lock is free, so that the delivery thread does not wait
  // for the line's formatting.
  if (running >= kManyRequests) {
    LogPrintThrottled(LOG_INFO, kHttpClientLogFile, __LINE__, kManyRequestsLogIntervalMs,
                      "(%p)Too much request waiting to be done. size:%zu", this, running);
  }
}

size_t HttpClientCurlImpl::StartLocked(std::unique_ptr<HttpClient::Request> request,
                                       std::unique_ptr<HttpTask> task, bool delegate_driven,
                                       std::unique_ptr<HttpTask>* replaced) {
  // Read before the request moves into the record.
  const int64_t id = request->id;
  // Only the first request of a session decides its settings; later urls do not change them.
  CreateSessionLocked(request->url);
  MultipartBodyResult body_result = MultipartBodyResult::kOk;
  if (task->is_upload) {
    body_result =
        MakeMultipartBody(request->upload_file_path, request->form_fields, &task->multipart);
  }
  // The transfer is built even when the body failed, so the failure comes out through
  // OnTransferDone like any other.
  std::unique_ptr<Transfer> transfer = MakeTransferLocked(
      *request, delegate_driven, task->is_upload ? &task->multipart : nullptr);
  // An upload that cannot be sent fails before anything goes out, rather
  // than sending an empty file part that could pass for success.
  if (body_result == MultipartBodyResult::kFileUnavailable) {
    transfer->local_error = HttpClient::kCodeFileOpenFailed;
    transfer->local_error_text = "the upload file cannot be opened";
  } else if (body_result == MultipartBodyResult::kBadFormText) {
    transfer->local_error = HttpClient::kCodeNotSet;
    transfer->local_error_text = "a form field name or the file name holds a line break";
  }
  task->request = std::move(request);
  // The record holds its own reference to the session, so its destructor can still reach the
  // session after CancelAll.
  task->session = session_;
  task->serial = transfer->serial;
  // Taken before the move. The map then owns the record, so the pointer stays valid while the lock
  // is held.
  HttpTask* const record = task.get();
  auto it = task_map_.find(id);
  if (it != task_map_.end()) {
    *replaced = std::move(it->second);
    it->second = std::move(task);
  } else {
    task_map_.emplace(id, std::move(task));
  }
  // The counters below are set after Add; the delivery thread reads them only under lock_, which
  // is still held here.
  session_->Add(std::move(transfer));
  record->received_bytes = 0;
  record->start_time_ms = NowMs();
  // The count includes the record just added.
  return task_map_.size();
}

void HttpClientCurlImpl::CreateSessionLocked(const std::string& url) {
  if (session_)
    return;
  CurlSession::Settings settings;
  settings.multiplex = config_.is_keep_alive;
  if (config_.HasSocks5Proxy()) {
    std::string host = config_.socks5_proxy_host;
    // An IPv6 literal gets brackets for the proxy URL: "::1" becomes "[::1]", while "[::1]" is
    // left as it is.
    if (host.find(':') != std::string::npos && host.front() != '[')
      host = "[" + host + "]";
    settings.proxy_url = "socks5h://" + host + ":" + std::to_string(config_.socks5_proxy_port);
    settings.proxy_user = config_.socks5_proxy_user;
    settings.proxy_password = config_.socks5_proxy_password;
  } else {
    // Loopback peers are reached directly, never through a proxy of the
    // environment.
    const std::string host = UrlHost(url);
    // Decided by the url of the first request for the whole life of the session.
    settings.bypass_system_proxy = host == "localhost" || host == "127.0.0.1";
  }
  settings.extra_ca_file = GetHttpExtraCaFile();
  session_ = std::make_shared<CurlSession>(std::move(settings));
}

std::unique_ptr<Transfer> HttpClientCurlImpl::MakeTransferLocked(
    const HttpClient::Request& request, bool delegate_driven, const MultipartBody* upload) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = request.id;
  transfer->owner = this;
  transfer->session = session_.get();
  transfer->serial = g_last_transfer_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  transfer->delegate_driven = delegate_driven;

  TransferSetup setup;
  setup.url = UrlForTransfer(request.url);
  CustomHttpDns* dns = CustomHttpDns::GetInstance();
  // With a SOCKS5 proxy the proxy resolves names, so the custom DNS is skipped.
  if (dns->IsEnableCustomHttpDNS() && !config_.HasSocks5Proxy()) {
    const std::string host = UrlHost(setup.url);
    std::string address = dns->ParseAddressUseCustomHttpDNS(host, request.method);
    const size_t at = host.empty() ? std::string::npos : setup.url.find(host);
    if (!address.empty() && at != std::string::npos) {
      if (address.find(':') != std::string::npos)
        address = "[" + address + "]";
      const std::string old_url = setup.url;
      setup.url.replace(at, host.size(), address);
      LogPrintOnChange(LOG_INFO, kHttpClientLogFile, __LINE__,
                       "createURLRequestUseHttpDNS old url:%s ,new url:%s ,hostName: %s",
                       old_url.c_str(), setup.url.c_str(), host.c_str());
      // Keeps the original name for the Host header, since the url now holds only the address.
      setup.host_header = host;
    }
  }
  setup.config = &config_;
  setup.session = &session_->settings();
  setup.upload = upload;
  if (upload) {
    // The bound serial lets OnUploadProgress ignore a transfer whose id has since been taken by a
    // newer record.
    setup.upload_progress =
        base::BindRepeating(&HttpClientCurlImpl::OnUploadProgress, base::Unretained(this),
                            request.id, transfer->serial);
  }
  SetUpTransfer(request, setup, transfer.get());
  return transfer;
}

HttpClientCurlImpl::HttpTask* HttpClientCurlImpl::FindTaskLocked(const Transfer* transfer) {
  auto it = task_map_.find(transfer->id);
  // Matching the serial too means that events of a transfer replaced by a resend under the same id
  // find nothing.
  if (it == task_map_.end() || it->second->serial != transfer->serial)
    return nullptr;
  return it->second.get();
}

bool HttpClientCurlImpl::OnTransferHead(Transfer* transfer) {
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  // Interim heads such as 100 Continue are dropped, and the final head comes later.
  if (status < 200) {
    transfer->headers.clear();
    return true;
  }
  std::string location;
  // When several Location headers come, the last one wins.
  for (const auto& [name, value] : transfer->headers) {
    if (strcasecmp(name.c_str(), "Location") == 0)
      location = value;
  }
  // A 3xx other than 304 that carries a Location is a redirect; for example, 301 with a Location
  // goes to OnRedirectHead, while 304 is treated as the final head.
  if (status >= 300 && status < 400 && status != 304 && !location.empty()) {
    transfer->headers.clear();
    return OnRedirectHead(transfer, location);
  }
  transfer->final_head_seen = true;
  // The record of a send-once request takes its endpoint when the transfer
  // ends, from the same connection; only delegate-driven heads reach it here.
  if (!transfer->delegate_driven)
    return true;
  // Read before the lock is taken.
  const net::IPEndPoint endpoint = ConnectedEndpoint(transfer->easy);
  base::AutoLock lock(lock_);
  HttpTask* task = FindTaskLocked(transfer);
  // False once the record is gone, whether cancelled or replaced.
  if (!task)
    return false;
  task->remote_address = endpoint;
  if (!IsSessionCurrentLocked(transfer))
    return true;
  const bool pause = OnResponseLocked(HttpClient::kReceiving, MapHttpStatus(status),
                                      HttpStatusText(status), transfer, &transfer->headers,
                                      nullptr, 0, nullptr);
  if (pause)
    curl_easy_pause(transfer->easy, CURLPAUSE_RECV);
  return true;
}

bool HttpClientCurlImpl::OnRedirectHead(Transfer* transfer, const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &current);
  const std::string next = ResolveRedirect(transfer->easy, location);
  // The check compares the url being left with the resolved target, so https to http is refused
  // with a local error that OnTransferDone reports.
  if (current && IsHttpsUrl(current) && !IsHttpsUrl(next)) {
    transfer->local_error = HttpClient::kCodeNotSet;
    transfer->local_error_text = "redirect from https to a weaker scheme refused";
    return false;
  }
  // The count rises only when next is non-empty, because the check stops at the first true part.
  if (next.empty() || ++transfer->redirects > static_cast<uint32_t>(kMaxHttpRedirects))
    return true;  // libcurl stops with its own error
  base::AutoLock lock(lock_);
  if (HttpTask* task = FindTaskLocked(transfer)) {
    ++task->redirect_count;
    // Every later Response of the request carries this count and the last target.
    task->redirect_url = next;
  }
  return true;
}

size_t HttpClientCurlImpl::OnTransferData(Transfer* transfer, const char* data, size_t size) {
  base::AutoLock lock(lock_);
  HttpTask* task = FindTaskLocked(transfer);
  // Giving back 0 for bytes offered makes libcurl end the transfer with a write error.
  if (!task || !IsSessionCurrentLocked(transfer))
    return 0;
  // Bytes that libcurl still had when the transfer paused wait for the
  // resume.
  if (task->paused)
    return CURL_WRITEFUNC_PAUSE;
  // Body chunks carry code 200 and no headers; the real status went out with the head.
  if (OnResponseLocked(HttpClient::kReceiving, 200, std::string(), transfer, nullptr,
                       reinterpret_cast<const uint8_t*>(data), size, nullptr)) {
    curl_easy_pause(transfer->easy, CURLPAUSE_RECV);
  }
  return size;
}

void HttpClientCurlImpl::OnTransferDone(Transfer* transfer, CURLcode result) {
  const net::IPEndPoint endpoint = ConnectedEndpoint(transfer->easy);
  // Declared first, so the ended record goes after the lock: a caller that
  // the callback woke need not wait for its clean-up.
  std::unique_ptr<HttpTask> ended;
  base::AutoLock lock(lock_);
  if (!IsSessionCurrentLocked(transfer))
    return;
  HttpTask* task = FindTaskLocked(transfer);
  if (!task)
    return;
  // A local error, such as a failed upload body or a refused redirect, counts as failure even when
  // libcurl returned CURLE_OK.
  const bool failed = result != CURLE_OK || transfer->local_error != 0;
  std::string description;
  if (failed) {
    // The local text comes first, then libcurl's error buffer when it holds text, else the generic
    // text for the code.
    if (transfer->local_error != 0)
      description = transfer->local_error_text;
    else
      description = transfer->error[0] ? transfer->error : curl_easy_strerror(result);
    LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__,
                     transfer->delegate_driven
                         ? "(%p)NSURLSessionDataTask didCompleteWithError error: %s code: %ld"
                         : "(%p)NSURLSessionDataTask completionHandler error: %s code: %ld",
                     this, description.c_str(), static_cast<long>(result));
  }
  if (!transfer->delegate_driven) {
    // OnTransferHead skips send-once transfers, so the endpoint is taken here.
    if (task->remote_address.address().empty())
      task->remote_address = endpoint;
    if (failed) {
      OnResponseLocked(HttpClient::kFailed, MapTransferError(transfer, result), description,
                       transfer, nullptr, nullptr, 0, &ended);
      return;
    }
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    OnResponseLocked(HttpClient::kCompleted, MapHttpStatus(status), HttpStatusText(status),
                     transfer, &transfer->headers, transfer->body.data(), transfer->body.size(),
                     &ended);
    return;
  }
  // A delegate-driven request has already had its head and body; its end carries a fixed 200 "200
  // OK" with no body.
  if (failed) {
    OnResponseLocked(HttpClient::kFailed, MapTransferError(transfer, result), description,
                     transfer, nullptr, nullptr, 0, &ended);
  } else {
    OnResponseLocked(HttpClient::kCompleted, 200, "200 OK", transfer, nullptr, nullptr, 0, &ended);
  }
}

void HttpClientCurlImpl::OnUploadProgress(int64_t id, uint64_t serial, uint64_t position) {
  base::AutoLock lock(lock_);
  auto it = task_map_.find(id);
  // The same id and serial match as FindTaskLocked, using the values bound in MakeTransferLocked.
  if (it == task_map_.end() || it->second->serial != serial)
    return;
  HttpTask* task = it->second.get();
  if (task->request && task->progress_callback) {
    RunCallbackLocked([&] {
      // Reports the bytes read so far against the whole file size taken when the body was made.
      task->progress_callback.Run(*task->request, static_cast<int64_t>(position),
                                  static_cast<int64_t>(task->multipart.file_size));
    });
  }
}

template <typename Run>
void HttpClientCurlImpl::RunCallbackLocked(Run run) {
  // Lets Cancel on this thread queue the id rather than take the non-recursive lock_ again.
  callback_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  run();
  callback_thread_.store(std::thread::id(), std::memory_order_relaxed);
  // Cancels asked for from inside the callback.
  std::vector<int64_t> cancels;
  cancels.swap(cancels_from_callback_);
  // Erasing an unknown id does nothing; an erased record's destructor removes its transfer while
  // the lock is still held.
  for (const int64_t id : cancels)
    task_map_.erase(id);
}

void HttpClientCurlImpl::OnTransferResumeTimer(Transfer* transfer) {
  {
    base::AutoLock lock(lock_);
    HttpTask* task = FindTaskLocked(transfer);
    // Nothing to do if the record is gone or ResumeRepeatDownloading already resumed it.
    if (!task || !task->paused)
      return;
    task->paused = false;
    task->received_bytes = 0;
    // A new measuring window, so the time spent paused does not lower the measured rate.
    task->start_time_ms = NowMs();
  }
  // May deliver held bytes at once, which takes the lock.
  curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
}

bool HttpClientCurlImpl::OnResponseLocked(HttpClient::State state, int32_t code,
                                          const std::string& message, Transfer* transfer,
                                          const std::map<std::string, std::string>* headers,
                                          const uint8_t* data, size_t size,
                                          std::unique_ptr<HttpTask>* ended) {
  HttpTask* task = FindTaskLocked(transfer);
  if (!task)
    return false;
  // The headers and body are copied into the response, which the callback receives as its own.
  auto response = std::make_unique<HttpClient::Response>();
  response->code = code;
  response->message = message;
  response->redirect_count = task->redirect_count;
  response->redirect_url = task->redirect_url;
  if (headers)
    response->headers = *headers;
  if (data && size > 0)
    response->body.Append(data, size);
  response->remote_address = task->remote_address;

  bool pause = false;
  RunCallbackLocked([&] {
    if (task->is_once && task->once_callback) {
      // Moved out before it runs, so a once callback runs at most once.
      HttpClient::OnceCallback callback = std::move(task->once_callback);
      std::move(callback).Run(state, *task->request, std::move(response));
    } else if (task->repeating_callback) {
      HttpClient::CallbackResult result;
      task->repeating_callback.Run(state, *task->request, std::move(response), &result);
      pause = result.pause;
    }
  });
  // The callback cancelled its own request: the record is gone.
  if (FindTaskLocked(transfer) != task)
    return false;

  if (state != HttpClient::kReceiving) {
    DCHECK(ended);
    auto it = task_map_.find(transfer->id);
    *ended = std::move(it->second);
    task_map_.erase(it);
    return false;
  }
  task->received_bytes += static_cast<int64_t>(size);
  if (pause) {
    // A pause asked while already paused, or by a once request, is ignored.
    if (task->paused || task->is_once)
      return false;
    task->paused = true;
    return true;
  }
  // The speed limit applies only to body chunks of an unpaused transfer and only when a limit is
  // set.
  if (task->paused || size == 0 || config_.max_recv_speed <= 0)
    return false;
  int64_t elapsed_ms = NowMs() - task->start_time_ms;
  // Avoids dividing by zero when a chunk arrives in the same millisecond as the start.
  if (elapsed_ms == 0)
    elapsed_ms = 1;
  const int64_t rate = task->received_bytes / elapsed_ms;
  // Bytes per millisecond, rounded down; a limit under 1000 bytes a second gives 0, so any whole
  // byte per millisecond exceeds it.
  const int64_t limit = config_.max_recv_speed / 1000;
  if (rate <= limit || task->is_once)
    return false;
  task->paused = true;
  // Example: a limit of 100000 with 300000 bytes in 1000 ms gives a rate of 300, over 100, so
  // delay = 3000 - 1000 = 2000 ms, bringing the average to 100 bytes per ms.
  const int64_t delay_ms = task->received_bytes * 1000 / config_.max_recv_speed - elapsed_ms;
  transfer->session->ResumeAfter(transfer->serial, delay_ms);
  return true;
}

void HttpClientCurlImpl::ResumeTaskLocked(HttpTask* task) {
  if (!task->paused)
    return;
  task->paused = false;
  // A record with no transfer is only marked unpaused.
  if (task->serial == 0)
    return;
  task->session->Resume(task->serial);
  task->received_bytes = 0;
  task->start_time_ms = NowMs();
}

int32_t HttpClientCurlImpl::MapHttpStatus(long status) {
  switch (status) {
    // Only these statuses pass through; any other, such as 201 or 500, is logged and becomes
    // kCodeNotSet.
    case 200:
    case 204:
    case 206:
    case 301:
    case 302:
    case 303:
    case 304:
    case 307:
    case 308:
    case 403:
    case 404:
    case 405:
    case 503:
      return static_cast<int32_t>(status);
    default:
      LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__, "(%p)Failed to convert status code: %ld",
                       this, status);
      return HttpClient::kCodeNotSet;
  }
}

int32_t HttpClientCurlImpl::MapTransferError(const Transfer* transfer, CURLcode result) {
  // A local error set while the transfer was built or redirected takes precedence over libcurl's
  // code.
  if (transfer->local_error != 0)
    return transfer->local_error;
  // Only the upload body's reader stops a transfer this way: its file failed.
  if (result == CURLE_ABORTED_BY_CALLBACK && transfer->upload_body)
    return HttpClient::kCodeFileOpenFailed;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpClient::kCodeHostNotResolved;
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_OS_ERRNO, &os_error);
      // The OS error sets the two cases apart: ENETUNREACH gives kCodeNoNetwork, while a refused
      // connection gives kCodeCannotConnect.
      if (os_error == ENETUNREACH || os_error == ENETDOWN)
        return HttpClient::kCodeNoNetwork;
      return HttpClient::kCodeCannotConnect;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return HttpClient::kCodeTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return HttpClient::kCodeConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpClient::kCodeSecureConnectionFailed;
    case CURLE_READ_ERROR:
      return HttpClient::kCodeFileOpenFailed;
    case CURLE_WRITE_ERROR:
      return HttpClient::kCodeFileWriteFailed;
    default:
      LogPrintOnChange(LOG_ERROR, kHttpClientLogFile, __LINE__, "(%p)Failed to convert status code: %ld",
                       this, static_cast<long>(result));
      return HttpClient::kCodeNotSet;
  }
}

}  // namespace tamrel
