/*
 * Records what a session asks of a WebSocket client and lets the test push events back to it. All
 * state sits under one mutex. Raise copies a strong listener out under the lock and calls OnEvent
 * outside it, so the listener may call back into the client. Send is accepted only after a
 * connected event has been raised and before Close; RaiseMessage raises that event itself the
 * first time. The factory's maker captures the factory by pointer and keeps every client it makes.
 */
#include "testing/speech/fake_websockets_client.h"

#include <utility>

namespace tamrel::test {

std::optional<WebsocketConnectParams> FakeWebsocketsClient::request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_;
}

std::optional<WebsocketOptions> FakeWebsocketsClient::options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

std::vector<FakeWebsocketsClient::Sent> FakeWebsocketsClient::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

bool FakeWebsocketsClient::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

bool FakeWebsocketsClient::listening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // True while the listener passed to SetListener is alive; false before any was set.
  return !listener_.expired();
}

void FakeWebsocketsClient::RaiseConnected() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the event, so a listener that sends from OnEvent is accepted.
    connected_ = true;
  }
  Raise(kWebsocketEventConnected, "");
}

void FakeWebsocketsClient::RaiseMessage(const std::string& text) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read and set in one locked step, so the connected event comes once, including after an
    // earlier RaiseConnected.
    first = !connected_;
    connected_ = true;
  }
  if (first)
    Raise(kWebsocketEventConnected, "");
  Raise(kWebsocketEventMessage, text);
}

void FakeWebsocketsClient::RaiseEvent(uint32_t code, const std::string& payload) {
  Raise(code, payload);
}

void FakeWebsocketsClient::Raise(uint32_t code, const std::string& payload) {
  std::shared_ptr<WebsocketsClientListener> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener = listener_.lock();
  }
  if (listener)
    listener->OnEvent(code, payload);
}

void FakeWebsocketsClient::SetListener(const std::weak_ptr<WebsocketsClientListener>& listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = listener;
}

int32_t FakeWebsocketsClient::ConnectToServer(const WebsocketConnectParams& params,
                                              const WebsocketOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only records the request: connected_ stays false until the test raises it, and a second call
  // overwrites the first.
  request_ = params;
  options_ = options;
  return kWebsocketOk;
}

int32_t FakeWebsocketsClient::Send(const uint8_t* data, size_t length, uint32_t kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Close wins over connected: once closed, every send fails.
  if (!connected_ || closed_)
    return kWebsocketNotConnected;
  sent_.push_back({std::string(reinterpret_cast<const char*>(data), length), kind});
  return kWebsocketOk;
}

int32_t FakeWebsocketsClient::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  return kWebsocketOk;
}

void FakeWebsocketsClient::Uninit() {
  // Uninit only closes; the listener is kept, so listening() can stay true afterwards.
  Close();
}

std::function<std::shared_ptr<WebsocketsClientInterface>(const std::string&)>
FakeWebsocketsClientFactory::AsMaker() {
  // Captures this, so the factory must outlive every call of the returned function.
  return [this](const std::string& ca_file) -> std::shared_ptr<WebsocketsClientInterface> {
    auto client = std::make_shared<FakeWebsocketsClient>(ca_file);
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(client);
    return client;
  };
}

std::vector<std::shared_ptr<FakeWebsocketsClient>> FakeWebsocketsClientFactory::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_;
}

std::shared_ptr<FakeWebsocketsClient> FakeWebsocketsClientFactory::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Also null after Clear.
  return clients_.empty() ? nullptr : clients_.back();
}

void FakeWebsocketsClientFactory::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.clear();
}

}  // namespace tamrel::test
