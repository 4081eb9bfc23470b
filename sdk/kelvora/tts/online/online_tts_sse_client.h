// One HTTPS request on a worker thread of its own ("sse_client"), answered by
// a server-sent event stream that is cut into events while it arrives.
//
// The owner (one thread) calls SetListener, then Start once; Stop and the
// destructor wait until the worker has ended. The listener is called on the
// worker thread, synchronously, and must not block it: OnSseData for every
// block of an event stream, OnSseEvent for every event, then OnSseFinish
// exactly once, whatever ended the transfer (a listener that is gone by then
// is skipped). An answer that is not an event stream is kept up to 1 MiB and
// handed over in the finish.
//
// The request speaks https only; redirects are followed to https addresses,
// at most 10 times. Certificates are verified unless the request says
// otherwise, against the system's store or the request's extra CA file.
// There is no total time-out unless the request sets one: only Stop ends a
// transfer that stalls with its connection open.
#ifndef SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_SSE_CLIENT_H_
#define SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_SSE_CLIENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/base/threading/simple_thread.h"
#include "sdk/kelvora/tts/online/sse_event_stream_parser.h"

typedef void CURLM;

namespace tamrel::kelvora::tts {

struct SseRequest {
  std::string url;
  std::string method = "GET";
  std::string body;
  std::map<std::string, std::string> headers;
  int64_t connect_timeout_ms = 10000;  // 0: libcurl's default
  int64_t timeout_ms = 0;              // 0: no limit
  bool verify_tls = true;
  // A CA file trusted besides the system's store; empty: none.
  std::string ca_file;
};

struct SseResponse {
  int64_t http_status = 0;  // 0: no response arrived
  std::map<std::string, std::string> headers;
  std::string body;  // of an answer that is not an event stream
};

enum SseErrorCode : int32_t {
  kSseOk = 0,
  kSseInvalidParams = 1,
  kSseInitFailed = 2,
  kSseConnectFailed = 3,
  kSseTimeout = 4,
  kSseTlsError = 5,
  kSseHttpError = 6,
  kSseHttpStatusError = 7,
  kSseAborted = 8,
  kSseNetworkError = 9,
  kSseUnknown = 10,
};

class SseClientListener {
 public:
  virtual ~SseClientListener() = default;
  virtual void OnSseEvent(const SseEvent& event) = 0;
  virtual void OnSseData(const char* data, size_t size) = 0;
  virtual void OnSseFinish(int32_t error_code, const SseResponse& response) = 0;
};

class SseClient : public base::SimpleThread {
 public:
  // The body kept of an answer that is not an event stream.
  static constexpr size_t kMaxBodyBytes = 1048576;

  SseClient();
  ~SseClient() override;

  void SetListener(const std::weak_ptr<SseClientListener>& listener);
  // False when a transfer already runs (or ran: a client serves one request)
  // or when the worker thread cannot be made.
  bool Start(const SseRequest& request);
  // Ends the transfer and waits for the worker; the finish is still handed
  // to a living listener.
  void Stop();

 protected:
  void Run() override;

 private:
  friend struct SseClientCallbacks;

  int32_t DoRequest(SseResponse* response);
  size_t OnBody(const char* data, size_t size);
  size_t OnHeader(const char* data, size_t size);
  void OnEvent(SseEvent event);

  std::weak_ptr<SseClientListener> listener_;
  SseRequest request_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  // Drives the one transfer, so that Stop can wake it at once.
  CURLM* const multi_;
  SseEventStreamParser parser_;
  std::string content_type_;
  bool is_event_stream_ = true;
  std::string body_;
  std::map<std::string, std::string> headers_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_ONLINE_ONLINE_TTS_SSE_CLIENT_H_
