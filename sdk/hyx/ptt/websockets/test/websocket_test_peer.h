// A Python WebSocket server on 127.0.0.1 as a child process: by default
// websocket_test_server.py, the independent peer of the WebSocket client's
// tests and benchmark; any script that speaks the same way otherwise.
//
// The server reports what it sees as JSON lines on its stdout, the first one
// {"event": "listening", "port": P}, and takes commands as JSON lines on its
// stdin. One thread uses a peer; the child ends with the object.
#ifndef SDK_HYX_PTT_WEBSOCKETS_TEST_WEBSOCKET_TEST_PEER_H_
#define SDK_HYX_PTT_WEBSOCKETS_TEST_WEBSOCKET_TEST_PEER_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json/values.h"

namespace tamrel::test {

class WebsocketTestPeer {
 public:
  WebsocketTestPeer() = default;
  ~WebsocketTestPeer();
  WebsocketTestPeer(const WebsocketTestPeer&) = delete;
  WebsocketTestPeer& operator=(const WebsocketTestPeer&) = delete;

  // Runs `script` with `arguments` under /usr/bin/python3 and waits for its
  // port. False, with the cause in `error`, when it does not come up.
  bool StartScript(const std::string& script, const std::vector<std::string>& arguments,
                   std::string* error);
  // The client's peer, over TLS when a certificate is given.
  bool Start(const std::string& cert_file, const std::string& key_file, std::string* error);
  // Ends the child; the destructor does it too.
  void Stop();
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

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  uint16_t port_ = 0;
  std::string partial_line_;
  std::deque<base::Value::Dict> reports_;
};

}  // namespace tamrel::test

#endif  // SDK_HYX_PTT_WEBSOCKETS_TEST_WEBSOCKET_TEST_PEER_H_
