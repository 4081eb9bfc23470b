// A WebSocket client that connects nowhere, for the recognition session's
// tests: it records what the session asks of it (the connection request,
// every message sent, closes) and raises the events the test chooses, as the
// real client does: event 0 (connected) comes with the first message, just
// before its event 2, and Send answers 3 until then.
//
// FakeWebsocketsClientFactory hands the session a new client per connection
// and keeps them all, with the CA file each was made for.
//
// Raise* call the listener on the calling thread, which plays the client's
// thread; every other operation is safe from any thread.
#ifndef TESTING_SPEECH_FAKE_WEBSOCKETS_CLIENT_H_
#define TESTING_SPEECH_FAKE_WEBSOCKETS_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/hyx/ptt/websockets/websockets_client_interface.h"

namespace tamrel::test {

class FakeWebsocketsClient final : public WebsocketsClientInterface {
 public:
  struct Sent {
    std::string bytes;
    uint32_t kind = 0;
  };

  explicit FakeWebsocketsClient(std::string ca_file) : ca_file_(std::move(ca_file)) {}

  const std::string& ca_file() const { return ca_file_; }
  std::optional<WebsocketConnectParams> request() const;
  std::optional<WebsocketOptions> options() const;
  std::vector<Sent> sent() const;
  bool closed() const;
  bool listening() const;

  // Event 0 alone.
  void RaiseConnected();
  // One received message: event 0 first when it is the first one.
  void RaiseMessage(const std::string& text);
  // Any other event (1, 4, 6, ...).
  void RaiseEvent(uint32_t code, const std::string& payload = "");

  // WebsocketsClientInterface:
  void Init() override {}
  void SetListener(const std::weak_ptr<WebsocketsClientListener>& listener) override;
  int32_t ConnectToServer(const WebsocketConnectParams& params,
                          const WebsocketOptions& options) override;
  int32_t Send(const uint8_t* data, size_t length, uint32_t kind) override;
  int32_t Close() override;
  void Uninit() override;

 private:
  void Raise(uint32_t code, const std::string& payload);

  const std::string ca_file_;
  mutable std::mutex mutex_;
  std::weak_ptr<WebsocketsClientListener> listener_;
  std::optional<WebsocketConnectParams> request_;
  std::optional<WebsocketOptions> options_;
  std::vector<Sent> sent_;
  bool connected_ = false;
  bool closed_ = false;
};

class FakeWebsocketsClientFactory {
 public:
  // What RealtimeASRDependencies::make_client takes; the factory must
  // outlive the session.
  std::function<std::shared_ptr<WebsocketsClientInterface>(const std::string&)> AsMaker();

  std::vector<std::shared_ptr<FakeWebsocketsClient>> clients() const;
  // The newest client; null before the first.
  std::shared_ptr<FakeWebsocketsClient> last() const;
  // Forgets the clients made so far.
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeWebsocketsClient>> clients_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_FAKE_WEBSOCKETS_CLIENT_H_
