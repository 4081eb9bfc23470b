// The WebSocket client as its users see it: what to connect to, the link's
// timing, the listener, and the client operations.
//
// Every operation may be called from any thread. Events reach the listener on
// the client's own thread while the client holds its listener lock (and, for
// events 0 and 2, its state lock), so OnEvent must not call SetListener, Send
// or Uninit of the same client; hand the event to another queue instead.
#ifndef SDK_HYX_PTT_WEBSOCKETS_WEBSOCKETS_CLIENT_INTERFACE_H_
#define SDK_HYX_PTT_WEBSOCKETS_WEBSOCKETS_CLIENT_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tamrel {

// What to connect to; copied into the connect task.
struct WebsocketConnectParams {
  std::string host;  // also the Host header
  int32_t port = 0;
  std::string path;
  std::string query;  // without the "?"; the request target is path + "?" + query
  bool use_ssl = false;
  std::map<std::string, std::string> headers;  // extra handshake headers by name
};

struct WebsocketOptions {
  uint32_t lws_timeout_s = 30;     // the library's general and connect time-out
  uint32_t receive_timeout_s = 5;  // silence after which the link counts as dead
  uint32_t ping_interval_s = 2;    // 0: no pings
  // The largest message the server may send; a larger one fails the
  // connection (close code 1009).
  uint32_t max_message_bytes = 1048576;
};

// Event codes of WebsocketsClientListener::OnEvent.
inline constexpr uint32_t kWebsocketEventConnected = 0;        // first message arrived; empty payload
inline constexpr uint32_t kWebsocketEventConnectionError = 1;  // server reply body or error text
inline constexpr uint32_t kWebsocketEventMessage = 2;          // one whole received message
inline constexpr uint32_t kWebsocketEventContextError = 4;     // "ConnectToServer error"
inline constexpr uint32_t kWebsocketEventReceiveTimeout = 6;   // "Receive timeout"

// Message kinds of Send.
inline constexpr uint32_t kWebsocketText = 0;
inline constexpr uint32_t kWebsocketBinary = 1;

// Results of ConnectToServer and Send.
inline constexpr int32_t kWebsocketOk = 0;
inline constexpr int32_t kWebsocketNotConnected = 3;  // Send before the first message or after close
inline constexpr int32_t kWebsocketBadArgument = 4;   // Send: null data, too long, unknown kind;
                                                      // ConnectToServer: no thread (Init first)
inline constexpr int32_t kWebsocketNoConnection = 6;  // Send: connected but no connection handle

// Send refuses messages of this many bytes or more.
inline constexpr size_t kWebsocketMaxSendBytes = 20480;

// Every message arrives whole, as one event 2, however the server split it
// into frames. A server message over max_message_bytes, or a text message that
// is not valid UTF-8 (RFC 6455 section 8.1), fails the connection with close
// code 1009 or 1007; as with any other closed connection, the listener then
// learns of it through the receive time-out.
class WebsocketsClientListener {
 public:
  virtual ~WebsocketsClientListener() = default;
  virtual void OnEvent(uint32_t code, std::string payload) = 0;
};

class WebsocketsClientInterface {
 public:
  virtual ~WebsocketsClientInterface() = default;

  // Makes and starts the client's thread; again: nothing.
  virtual void Init() = 0;
  virtual void SetListener(const std::weak_ptr<WebsocketsClientListener>& listener) = 0;
  // Starts a connect task on the client's thread; the result only says
  // whether it was posted. A closed connection raises no event of its own.
  virtual int32_t ConnectToServer(const WebsocketConnectParams& params,
                                  const WebsocketOptions& options) = 0;
  // Queues a copy of `length` bytes as one text or binary message.
  virtual int32_t Send(const uint8_t* data, size_t length, uint32_t kind) = 0;
  // Ends the running connect task without an event.
  virtual int32_t Close() = 0;
  // Ends the connect task and stops the thread, waiting for both.
  virtual void Uninit() = 0;
};

}  // namespace tamrel

#endif  // SDK_HYX_PTT_WEBSOCKETS_WEBSOCKETS_CLIENT_INTERFACE_H_
