/*
 * Runs one HTTPS request on its own worker thread through a libcurl multi handle and hands what
 * comes back to a weakly held listener. Start stores the request and starts the thread, whose Run
 * calls DoRequest. DoRequest sets up an easy handle, drives it with perform and poll until it is
 * done, and turns libcurl's result into an SseErrorCode before OnSseFinish. During the transfer
 * libcurl calls OnHeader, which records headers and decides from Content-Type whether the body is
 * a stream. It also calls OnBody, which either feeds the parser, whose events return through
 * OnEvent, or keeps a capped body. Stop and the destructor set stop_requested_, wake the poll and
 * join the worker.
 */
#include "sdk/kelvora/tts/online/online_tts_sse_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr char kClientThreadName[] = "sse_client";
constexpr long kMaxRedirects = 10;
// How long the transfer waits for its sockets before it looks again; Stop
// wakes it sooner.
constexpr int kPollMs = 1000;

// call_once runs curl_global_init once per process, even when clients are built on several threads
// at the same time.
void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A write error lands in the network group here; DoRequest overrides it afterwards when a stop or
// a parser overflow caused it.
int32_t ErrorCodeOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return kSseOk;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return kSseInvalidParams;
    case CURLE_FAILED_INIT:
      return kSseInitFailed;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return kSseConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return kSseTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return kSseTlsError;
    case CURLE_HTTP_RETURNED_ERROR:
      return kSseHttpError;
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return kSseNetworkError;
    default:
      return kSseUnknown;
  }
}

// For example, "a\r\n" trimmed of "\r\n" gives "a".
std::string_view TrimTrailing(std::string_view text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

// Headers go out in the map's sorted order, then a default Accept unless one was given in any
// case, then Cache-Control last.
curl_slist* HeaderList(const std::map<std::string, std::string>& headers) {
  curl_slist* list = nullptr;
  bool has_accept = false;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
    has_accept = has_accept || strcasecmp(name.c_str(), "Accept") == 0;
  }
  if (!has_accept)
    list = curl_slist_append(list, "Accept: text/event-stream");
  return curl_slist_append(list, "Cache-Control: no-cache");
}

}  // namespace

// libcurl's C callbacks, with the client as their data.
struct SseClientCallbacks {
  static size_t OnBody(char* data, size_t size, size_t count, void* client) {
    // size times count is the block's byte count; returning less makes libcurl end the transfer
    // with a write error.
    return static_cast<SseClient*>(client)->OnBody(data, size * count);
  }
  static size_t OnHeader(char* data, size_t size, size_t count, void* client) {
    return static_cast<SseClient*>(client)->OnHeader(data, size * count);
  }
  // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK. This callback only runs because
  // DoRequest clears CURLOPT_NOPROGRESS.
  static int OnProgress(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<SseClient*>(client)->stop_requested_.load() ? 1 : 0;
  }
};

// The comma operator runs the global init before curl_multi_init. If multi_ ends up null,
// DoRequest reports kSseInitFailed. Parser events are routed to OnEvent on the worker thread.
SseClient::SseClient()
    : base::SimpleThread(kClientThreadName),
      multi_((InitializeCurlOnce(), curl_multi_init())),
      parser_([this](SseEvent event) { OnEvent(std::move(event)); }) {}

SseClient::~SseClient() {
  LogPrint(0, __FILE__, __LINE__, "[kelvora-tts][sseclient]SseClient::~SseClient");
  // The worker is stopped and joined before curl_multi_cleanup, since cleaning up first would free
  // the handle the worker is polling.
  stop_requested_.store(true);
  if (multi_)
    curl_multi_wakeup(multi_);
  // A client never started, or already stopped, is destroyed without waiting.
  if (HasBeenStarted() && !HasBeenJoined())
    Join();
  if (multi_)
    curl_multi_cleanup(multi_);
}

void SseClient::SetListener(const std::weak_ptr<SseClientListener>& listener) {
  listener_ = listener;
}

bool SseClient::Start(const SseRequest& request) {
  // exchange lets only one of several concurrent Start calls see false.
  if (running_.exchange(true)) {
    LogPrint(1, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::Start ignored: already running");
    return false;
  }
  // The thread can start only once, so a client that already served a request refuses another.
  // running_ is reset because no transfer runs.
  if (HasBeenStarted()) {
    running_.store(false);
    LogPrint(1, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::Start ignored: the client already served its "
             "request");
    return false;
  }
  stop_requested_.store(false);
  request_ = request;
  // running_ is cleared again so the failure leaves the client as if Start had not been called.
  if (!base::SimpleThread::Start()) {
    running_.store(false);
    LogPrint(2, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::Start failed: the worker thread could not be "
             "created");
    return false;
  }
  LogPrint(0, __FILE__, __LINE__,
           "[kelvora-tts][sseclient]SseClient::Start posted to worker thread, url=%s",
           request_.url.c_str());
  return true;
}

void SseClient::Stop() {
  stop_requested_.store(true);
  if (multi_)
    curl_multi_wakeup(multi_);
  if (HasBeenStarted() && !HasBeenJoined())
    Join();
}

void SseClient::Run() {
  SseResponse response;
  const int32_t error_code = DoRequest(&response);
  LogPrint(0, __FILE__, __LINE__,
           "[kelvora-tts][sseclient]SseClient::Run finished, error_code=%d, http_status=%lld",
           error_code, static_cast<long long>(response.http_status));
  // running_ is cleared before the finish is delivered. If the listener is gone at this point, the
  // finish is dropped.
  running_.store(false);
  if (std::shared_ptr<SseClientListener> listener = listener_.lock())
    listener->OnSseFinish(error_code, response);
}

int32_t SseClient::DoRequest(SseResponse* response) {
  if (request_.url.empty()) {
    LogPrint(2, __FILE__, __LINE__, "[kelvora-tts][sseclient]SseClient::DoRequest failed: empty url");
    return kSseInvalidParams;
  }
  LogPrint(0, __FILE__, __LINE__,
           "[kelvora-tts][sseclient]SseClient::DoRequest start, url=%s method=%s",
           request_.url.c_str(), request_.method.c_str());
  // Per-request state is reset. is_event_stream_ starts true, so an answer without Content-Type is
  // read as a stream.
  parser_.Reset();
  content_type_.clear();
  body_.clear();
  is_event_stream_ = true;
  headers_.clear();

  CURL* easy = multi_ ? curl_easy_init() : nullptr;
  if (!easy) {
    LogPrint(2, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest failed: curl_easy_init returned null");
    return kSseInitFailed;
  }
  curl_slist* header_list = HeaderList(request_.headers);
  curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  // POST always sends the body and GET never does; any other verb is sent as a custom request,
  // with the body only when it is non-empty. CURLOPT_POSTFIELDS does not copy the body, and
  // request_ outlives the transfer.
  if (request_.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_.body.size()));
  } else if (request_.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    if (!request_.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_.body.size()));
    }
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &SseClientCallbacks::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &SseClientCallbacks::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  // Progress callbacks are enabled so that OnProgress can see a stop while no data flows.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &SseClientCallbacks::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  // The body carries the user's signature: never in clear, never to a
  // scheme that is not https, and not around a redirect loop.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A zero or negative timeout leaves libcurl's default in place.
  if (request_.connect_timeout_ms > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connect_timeout_ms));
  if (request_.timeout_ms > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout_ms));
  // VERIFYHOST 2 also checks the certificate's name against the host.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, request_.verify_tls ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, request_.verify_tls ? 2L : 0L);
  if (!request_.ca_file.empty())
    curl_easy_setopt(easy, CURLOPT_CAINFO, request_.ca_file.c_str());
  // Without NOSIGNAL, libcurl's timeouts may use signals, which a worker thread must avoid.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);

  // One transfer on the client's own multi handle: as curl_easy_perform
  // would, but a stop wakes the wait at once instead of up to a second later.
  CURLcode code = CURLE_FAILED_INIT;
  // If the handle cannot be added, code stays CURLE_FAILED_INIT, which maps to kSseInitFailed.
  if (curl_multi_add_handle(multi_, easy) == CURLM_OK) {
    int still_running = 1;
    while (true) {
      if (curl_multi_perform(multi_, &still_running) != CURLM_OK)
        break;
      int queued = 0;
      CURLMsg* message = curl_multi_info_read(multi_, &queued);
      // The multi handle holds only this transfer, so the first DONE message is its result.
      if (message && message->msg == CURLMSG_DONE) {
        code = message->data.result;
        break;
      }
      // The poll waits up to kPollMs for socket activity, or less when curl_multi_wakeup is called
      // from Stop or the destructor.
      if (curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
        break;
    }
    curl_multi_remove_handle(multi_, easy);
  }
  // status stays 0 when no response line arrived.
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

  // After a stop, both the write error from OnBody returning 0 and the progress abort count as
  // kSseAborted rather than as a network error.
  const bool aborted = stop_requested_.load() &&
                       (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK);
  // A write error that is not a stop can only come from the parser refusing a block that is too
  // long.
  const bool overflowed = !aborted && parser_.overflowed() && code == CURLE_WRITE_ERROR;
  int32_t error_code = ErrorCodeOf(code);
  if (aborted)
    error_code = kSseAborted;
  else if (overflowed)
    error_code = kSseUnknown;
  else if (code == CURLE_OK && (status < 200 || status > 299))
    error_code = kSseHttpStatusError;

  response->http_status = status;
  response->headers = headers_;
  if (!is_event_stream_)
    response->body = body_;

  if (overflowed) {
    LogPrint(2, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest failed: event stream line or event "
             "over %zu bytes (error_code=%d, http_status=%ld)",
             SseEventStreamParser::kMaxBytes, error_code, status);
  } else if (code != CURLE_OK && !aborted) {
    LogPrint(2, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest failed: %s (curl_code=%d, "
             "error_code=%d, http_status=%ld)",
             curl_easy_strerror(code), static_cast<int>(code), error_code, status);
  } else if (aborted) {
    LogPrint(0, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest aborted by Stop(), http_status=%ld",
             status);
  } else if (error_code != kSseOk) {
    // ClearLine drops an unfinished line without dispatching it, since the answer failed.
    parser_.ClearLine();
    LogPrint(2, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest http error, http_status=%ld "
             "error_code=%d content_type=%s",
             status, error_code, content_type_.c_str());
  } else if (!is_event_stream_) {
    parser_.ClearLine();
    LogPrint(0, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest non-event-stream response, "
             "http_status=%ld content_type=%s body_size=%zu",
             status, content_type_.c_str(), body_.size());
  } else {
    // At a clean stream end the parser dispatches what it still holds, so a last event without a
    // blank line is not lost.
    parser_.Finish();
    LogPrint(0, __FILE__, __LINE__,
             "[kelvora-tts][sseclient]SseClient::DoRequest finished, http_status=%ld", status);
  }
  // The header list and easy handle are freed only after the handle is removed from the multi
  // handle.
  curl_slist_free_all(header_list);
  curl_easy_cleanup(easy);
  return error_code;
}

size_t SseClient::OnBody(const char* data, size_t size) {
  // Returning 0 ends the transfer with a write error, which DoRequest reads as a stop.
  if (stop_requested_.load())
    return 0;
  if (!is_event_stream_) {
    // The body is capped at kMaxBodyBytes while the whole block is acknowledged, so the transfer
    // continues and the excess is dropped. With 1048000 bytes kept and a 1000-byte block, 576
    // bytes are appended.
    body_.append(data, std::min(size, kMaxBodyBytes - body_.size()));
    return size;
  }
  // The raw bytes reach the listener before the parser turns them into events.
  if (std::shared_ptr<SseClientListener> listener = listener_.lock())
    listener->OnSseData(data, size);
  // A line or an event without bound would grow memory without bound.
  return parser_.Feed(data, size) ? size : 0;
}

// Status lines and the blank end line have no colon and are skipped. Headers of every response,
// redirects included, share one map, where a later value of the same name replaces the earlier
// one.
size_t SseClient::OnHeader(const char* data, size_t size) {
  const std::string_view line = TrimTrailing(std::string_view(data, size), "\r\n");
  const size_t colon = line.find(':');
  if (line.empty() || colon == std::string_view::npos)
    return size;
  const std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  value = TrimTrailing(value, " \t");
  headers_[name] = std::string(value);
  // "Text/Event-Stream; charset=utf-8" becomes "text/event-stream". Each Content-Type seen resets
  // the decision, so the last response's type wins.
  if (strcasecmp(name.c_str(), "Content-Type") == 0) {
    std::string type(value.substr(0, value.find(';')));
    for (char& c : type) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    content_type_ = std::string(TrimTrailing(type, " \t"));
    is_event_stream_ = content_type_ == "text/event-stream";
  }
  return size;
}

// Called from inside parser Feed or Finish, on the worker thread.
void SseClient::OnEvent(SseEvent event) {
  LogPrint(0, __FILE__, __LINE__,
           "[kelvora-tts][sseclient]SseClient recv event: event=%s data_size=%zu",
           event.event.c_str(), event.data.size());
  if (std::shared_ptr<SseClientListener> listener = listener_.lock())
    listener->OnSseEvent(event);
}

}  // namespace tamrel::kelvora::tts
