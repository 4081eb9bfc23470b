// The WebSocket client over libwebsockets, with a thread of its own
// ("websockets_client", business id 707).
//
// Own it through a std::shared_ptr (std::make_shared): each connect task holds
// a strong reference, and ConnectToServer on an unowned client is a fatal
// check failure. Releasing the last reference without Uninit stops the thread
// too. The operations are safe from any thread (see
// websockets_client_interface.h for the listener's limits). One connect task
// at a time runs on the client's thread: it makes the library context, opens
// the connection and serves it until Close, Uninit or a receive time-out; a
// later ConnectToServer queues behind it. Every library callback, listener
// event and network write happens on that thread.
//
// TLS connections verify the server's certificate chain and host name
// against the system's trust store, plus the CA file given to
// SetTrustedCaFile.
#ifndef SDK_HYX_PTT_WEBSOCKETS_WEBSOCKETS_CLIENT_H_
#define SDK_HYX_PTT_WEBSOCKETS_WEBSOCKETS_CLIENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/threading/thread.h"
#include "sdk/hyx/ptt/websockets/rejected_upgrade_reply.h"
#include "sdk/hyx/ptt/websockets/websocket_send_queue.h"
#include "sdk/hyx/ptt/websockets/websockets_client_interface.h"

struct lws;
struct lws_context;
struct lws_protocols;

namespace tamrel {

class WebsocketsClient final : public WebsocketsClientInterface,
                               public std::enable_shared_from_this<WebsocketsClient> {
 public:
  static constexpr uint32_t kThreadBizId = 707;
  static constexpr char kThreadName[] = "websockets_client";
  static constexpr int kServicePeriodMs = 200;

  WebsocketsClient();
  ~WebsocketsClient() override;
  WebsocketsClient(const WebsocketsClient&) = delete;
  WebsocketsClient& operator=(const WebsocketsClient&) = delete;

  void Init() override;
  void SetListener(const std::weak_ptr<WebsocketsClientListener>& listener) override;
  int32_t ConnectToServer(const WebsocketConnectParams& params,
                          const WebsocketOptions& options) override;
  int32_t Send(const uint8_t* data, size_t length, uint32_t kind) override;
  int32_t Close() override;
  void Uninit() override;

  // A PEM file of extra trusted CAs for later connections; empty for the
  // system's store only.
  void SetTrustedCaFile(const std::string& path);

  // The library's protocol callback; `reason` is the library's callback
  // reason number.
  static int LwsCallbackFunc(lws* wsi, int reason, void* user, void* in, size_t length);

 private:
  struct ServiceTick;

  // The protocol table: one protocol, "WS", then the terminator.
  static const lws_protocols* Protocols();

  void DoConnect(WebsocketConnectParams params, WebsocketOptions options, uint64_t generation,
                 std::string ca_file);
  // Makes the context and starts the connection; 0, or the event code of the failure.
  uint32_t StartConnection(const WebsocketConnectParams& params, const std::string& ca_file);
  void WebSocketServiceLoopHandler(uint64_t generation);
  void DestroyContext();
  bool StopRequested(uint64_t generation) const;
  // Ends the running connect task at its next look; any thread.
  void RequestStop();

  // Protocol callback bodies, on the client's thread.
  void OnConnectionError(const char* text, size_t length);
  void OnEstablished(lws* wsi);
  void OnClosed(int reason);
  // 0, or -1 when the message breaks a limit and the connection must fail.
  int OnReceive(lws* wsi, const void* in, size_t length);
  // Fails the connection with `status` (an RFC 6455 close code); returns the
  // callback result that makes the library close it.
  int FailConnection(lws* wsi, int status, const char* reason);
  void OnHandshakeReply(lws* wsi);
  void OnAppendHandshakeHeaders(lws* wsi, unsigned char** position, size_t length);
  void OnPingTimer(lws* wsi);
  void OnWaitCancelled();
  void FlushSendQueue(lws* wsi);

  void CallListener(uint32_t code, const void* payload, size_t length);

  // Client thread only, unless said otherwise.
  WebsocketOptions options_;
  std::atomic<bool> connected_{false};
  // Guards context_ for other threads and orders Send against the close.
  std::mutex state_mutex_;
  std::weak_ptr<WebsocketsClientListener> listener_;  // guarded by listener_mutex_
  std::mutex listener_mutex_;
  std::mutex thread_mutex_;
  std::shared_ptr<base::Thread> thread_;  // guarded by thread_mutex_
  std::atomic<lws*> wsi_{nullptr};
  lws_context* context_ = nullptr;  // written here under state_mutex_
  int64_t last_receive_ms_ = 0;
  // The message being received, gathered over its frames and the library's
  // chunks of them.
  std::string incoming_;
  bool incoming_started_ = false;
  bool incoming_is_text_ = false;
  // Close and Uninit stop every connect task posted before them, and none
  // posted later: tasks carry their number, stops the newest number.
  std::atomic<uint64_t> posted_generation_{0};
  std::atomic<uint64_t> stopped_generation_{0};
  uint64_t running_generation_ = 0;
  std::map<std::string, std::string> headers_;
  WebsocketSendQueue send_queue_;
  RejectedUpgradeReply rejected_reply_;
  std::unique_ptr<ServiceTick> service_tick_;
  std::string ca_file_;  // guarded by state_mutex_
};

}  // namespace tamrel

#endif  // SDK_HYX_PTT_WEBSOCKETS_WEBSOCKETS_CLIENT_H_
