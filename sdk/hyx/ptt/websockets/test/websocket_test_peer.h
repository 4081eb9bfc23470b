// Python's websockets server on 127.0.0.1 as a child process, the independent
// peer of the WebSocket client's tests and benchmark.
//
// The server reports what it sees as JSON lines (websocket_test_server.py
// lists them) and takes commands the same way. One thread uses a peer; the
// child ends with the object.
#ifndef SDK_HYX_PTT_WEBSOCKETS_TEST_WEBSOCKET_TEST_PEER_H_
#define SDK_HYX_PTT_WEBSOCKETS_TEST_WEBSOCKET_TEST_PEER_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/base/json/values.h"

namespace tamrel::test {

class WebsocketTestPeer {
 public:
  WebsocketTestPeer() = default;
  ~WebsocketTestPeer();
  WebsocketTestPeer(const WebsocketTestPeer&) = delete;
  WebsocketTestPeer& operator=(const WebsocketTestPeer&) = delete;

  // Starts the server, over TLS when a certificate is given, and waits for
  // its port. False, with the cause in `error`, when it does not come up.
  bool Start(const std::string& cert_file, const std::string& key_file, std::string* error);
  uint16_t port() const { return port_; }

  // One command object, e.g. {"cmd": "freeze"}.
  bool Command(const base::Value::Dict& command);
  bool SendText(const std::string& text);
  bool Freeze();
  bool CloseConnections();

  // The oldest report named `event` not taken yet; waits up to `timeout_ms`
  // for it. Reports of other names stay for later calls.
  std::optional<base::Value::Dict> WaitFor(const std::string& event, int timeout_ms);
  // How many reports named `event` arrived and were not taken, without waiting.
  size_t Pending(const std::string& event);

 private:
  // Reads what the child wrote, waiting up to `timeout_ms` for something.
  bool ReadReports(int timeout_ms);
  void Stop();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  uint16_t port_ = 0;
  std::string partial_line_;
  std::deque<base::Value::Dict> reports_;
};

}  // namespace tamrel::test

#endif  // SDK_HYX_PTT_WEBSOCKETS_TEST_WEBSOCKET_TEST_PEER_H_
