// The one HTTP client of the library: every downloader and reporter makes its
// own client with CreateHttpClient and sends requests through it.
//
// Requests are identified by process-wide 64-bit ids (the first is 1; 0 means
// "rejected"). Every operation may be called from any thread and none waits
// for the network. Callbacks run on the client's delivery thread while the
// client's lock is held: a callback must not call any operation of the same
// client (nor destroy it); hand results to your own queue instead. A callback
// never runs inline from the call that started the request, and never after
// Cancel, CancelAll or the client's destruction has returned.
//
// Server certificates are always verified (chain and host name) against the
// system's trust store plus the extra CA file set with SetHttpExtraCaFile.
// At most 10 redirects are followed, never from https to http.
#ifndef TAMREL_BASE_HTTP_HTTP_CLIENT_H_
#define TAMREL_BASE_HTTP_HTTP_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/callback.h"
#include "platform/net/base/ip_endpoint.h"
#include "tamrel_base/core/shared_buffer.h"

namespace tamrel {

// The configuration of one client, copied at creation and by UpdateConfig.
struct HttpClientConfig {
  // Idle time-out of a request (connection set-up, then the longest time
  // without data), in whole seconds: connect_timeout_ms / 1000.
  int32_t connect_timeout_ms = 10000;
  // Carried for other transports; not read here.
  int32_t read_timeout_ms = 10000;
  int32_t write_timeout_ms = 10000;
  // True: "Connection: keep-alive" and multiplexing on the session; false:
  // "Connection: close".
  bool is_keep_alive = false;
  // Receive limit in bytes per second for repeating requests; <= 0: none.
  int32_t max_recv_speed = 0;
  // A SOCKS5 proxy is in force when the host is not empty and the port not 0.
  std::string socks5_proxy_host;
  uint16_t socks5_proxy_port = 0;
  std::string socks5_proxy_user;
  std::string socks5_proxy_password;
  // Carried; not read here.
  int32_t network_channel = 0;

  void SetProxy(const std::string& host, uint16_t port, const std::string& user,
                const std::string& password);
  bool HasSocks5Proxy() const { return !socks5_proxy_host.empty() && socks5_proxy_port != 0; }
};

class HttpClient {
 public:
  struct Request {
    int64_t id = 0;  // set by the client on its own copy; 0 in a new record
    std::string url;  // absolute
    std::string method;  // "GET", "POST", ...: an HTTP token
    // Pairs with an empty name or value, or with CR, LF or NUL, are not sent.
    std::map<std::string, std::string> headers;
    SharedBuffer body;  // sent when it holds at least one byte
    std::string upload_file_path;  // the file UploadFile sends
    // Multipart form fields UploadFile sends before the file.
    std::map<std::string, std::string> form_fields;
  };

  // Codes of Response::code besides the passed-through HTTP statuses.
  enum Code : int32_t {
    kCodeFileOpenFailed = 1001,
    kCodeFileWriteFailed = 1002,
    kCodeHostNotResolved = 1003,
    kCodeCannotConnect = 1004,
    kCodeNoNetwork = 1006,
    kCodeTimedOut = 1007,
    kCodeConnectionLost = 1008,
    kCodeSecureConnectionFailed = 1010,
    // Not set: any other HTTP status (201, 401, 500, ...) or other failure.
    kCodeNotSet = 1999,
  };

  struct Response {
    // An HTTP status of 200, 204, 206, 301, 302, 303, 304, 307, 308, 403,
    // 404, 405 or 503, or a Code. Treat everything you did not expect,
    // kCodeNotSet included, as a failure.
    int32_t code = kCodeNotSet;
    std::string message;
    std::map<std::string, std::string> headers;
    SharedBuffer body;
    // The address and port the transfer was connected to (the proxy's when
    // one is in force); empty when unknown.
    net::IPEndPoint remote_address;
    uint32_t redirect_count = 0;
    std::string redirect_url;  // the last redirect's absolute URL
  };

  enum State : int32_t {
    kReceiving = 0,  // a response head or a body chunk of a running request
    kFailed = 1,     // ended with a transport error
    kCompleted = 2,  // ended normally, whatever the HTTP status
  };

  struct CallbackResult {
    bool pause = false;  // set in a kReceiving call to suspend the transfer
  };

  using OnceCallback =
      base::OnceCallback<void(State, const Request&, std::unique_ptr<Response>)>;
  using RepeatingCallback = base::RepeatingCallback<void(
      State, const Request&, std::unique_ptr<Response>, CallbackResult*)>;
  // (request, bytes of the file read so far, file size).
  using ProgressCallback = base::RepeatingCallback<void(const Request&, int64_t, int64_t)>;

  // Cancels every request silently.
  virtual ~HttpClient() = default;

  // Once form: exactly one call unless cancelled: kCompleted with the whole
  // response, or kFailed with a code and the error's description. Returns
  // the id, or 0 (callback destroyed unrun) when url or method is empty or
  // the method is not an HTTP token (RFC 9110: letters, digits and
  // !#$%&'*+-.^_`|~ only).
  virtual int64_t SendRequest(const Request& request, OnceCallback callback) = 0;
  // Repeating form: the head (kReceiving, status code and text, headers),
  // then every body chunk (kReceiving, 200, body only), then kCompleted (200,
  // "200 OK") or kFailed. The real status comes only with the head.
  virtual int64_t SendRequest(const Request& request, RepeatingCallback callback) = 0;
  // Sends the file, streamed from disk, as a multipart form after the form
  // fields, or alone when there are none. The once callback runs at the
  // response head (kReceiving) or at a failure before it; the response body
  // and the end run none. The progress callback runs with 0 when the file is
  // opened, then whenever bytes of it are read for sending. A file that
  // cannot be opened fails the upload (kCodeFileOpenFailed) and a CR or LF in
  // a field name or the file name fails it (kCodeNotSet), both before
  // anything is sent. 0 when url, method or the file path is empty, or the
  // method is not an HTTP token.
  virtual int64_t UploadFile(const Request& request, OnceCallback callback,
                             ProgressCallback progress) = 0;
  // No callback of the request runs after this returns; unknown ids are
  // ignored. Calling it from a callback of the same client is a programming
  // error: debug builds stop on a failed check; release builds write an
  // error line and cancel the request as soon as that callback returns.
  virtual void Cancel(int64_t id) = 0;
  // Cancels everything and drops the session; the next request makes a new
  // one with the configuration then in force.
  virtual void CancelAll() = 0;
  // Time-out and "Connection" apply to requests made afterwards; proxy and
  // multiplexing to the next session. A positive max_recv_speed restarts the
  // speed measurement of every running transfer.
  virtual void UpdateConfig(const HttpClientConfig& config) = 0;
  // Resumes the paused transfer `id`, or every paused one for 0.
  virtual void ResumeRepeatDownloading(int64_t id) = 0;
};

// The start-up hook of the HTTP module: starts OpenSSL (without its exit-time
// clean-up, so that the process may exit while requests run) and libcurl,
// once per process; later calls wait for the first and return its result.
// The library start-up calls it before anything uses the HTTP client or the
// crypto library; a client calls it too, for processes that never start the
// library. 0 on success, -1 when either library failed to start.
int InitializeHttpModule();

// A new client with its own copy of `config`. Never null.
std::unique_ptr<HttpClient> CreateHttpClient(const HttpClientConfig& config);
// What makes a user's clients: CreateHttpClient, or a fake in tests. May
// give null.
using HttpClientFactory =
    base::RepeatingCallback<std::unique_ptr<HttpClient>(const HttpClientConfig&)>;

// The request as it must be sent (the proxy-domain rewrite of the
// environment, the global user agent), or nothing when it goes unchanged.
std::optional<HttpClient::Request> PrepareRequest(const HttpClient::Request& request);

// The next process-wide request id (1, 2, ...). Any thread.
int64_t NextHttpRequestId();

// A PEM file of CA certificates trusted besides the system's, for sessions
// made afterwards; empty for none. Any thread.
void SetHttpExtraCaFile(const std::string& path);
std::string GetHttpExtraCaFile();

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_HTTP_CLIENT_H_
