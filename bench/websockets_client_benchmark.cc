// Send-to-server latency of the WebSocket client at the recognition stream's
// pace: 640-byte binary messages, 50 a second, to Python's websockets on
// 127.0.0.1 over ws:// and wss://. Each message carries its CLOCK_MONOTONIC
// send time; the server stamps its arrival on the same clock. The figures
// include the server's own parsing (tens of microseconds).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/strings/hex.h"
#include "testing/net/test_certificates.h"
#include "sdk/hyx/ptt/websockets/test/websocket_test_peer.h"
#include "sdk/hyx/ptt/websockets/websockets_client.h"

namespace tamrel {
namespace {

// Twenty milliseconds between sends gives the 50 messages a second of the recognition stream's
// pace; kTimeoutMs bounds each wait on the connection and on the peer's records.
constexpr size_t kMessageBytes = 640;
constexpr auto kMessageInterval = std::chrono::milliseconds(20);
constexpr int kTimeoutMs = 30000;

// Nanoseconds on CLOCK_MONOTONIC, the clock the server stamps arrivals with, so a difference of
// the two is the latency; for example tv_sec 2 and tv_nsec 500 give 2000000500.
int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits for the first server message, after which sends are accepted.
class ConnectedListener : public WebsocketsClientListener {
 public:
  // The flag only ever goes from false to true, so later events cannot undo a connection already
  // seen; each event wakes any waiter.
  void OnEvent(uint32_t code, std::string) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = connected_ || code == kWebsocketEventConnected;
    changed_.notify_all();
  }
  // The predicate covers an event that came before the wait began; returns false after 30 s with
  // no connected event.
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                             [this] { return connected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
};

// Nearest rank by truncation: 1000 values at 0.99 give index 989 (989.01 truncated), and 1.0 gives
// index 999, the maximum. The vector is taken by value so the caller's samples stay in send order;
// it must not be empty, since size() - 1 would wrap.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void BM_SendToServerLatency(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  base::FilePath folder;
  test::TestCertificates certificates;
  std::string error;
  if (!base::CreateNewTempDirectory("websockets_benchmark_", &folder) ||
      (tls && !test::MakeTestCertificates(folder, &certificates, &error))) {
    state.SkipWithError(("no test certificates: " + error).c_str());
    return;
  }
  test::WebsocketTestPeer peer;
  if (!peer.Start(certificates.server.cert_file, certificates.server.key_file, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto client = std::make_shared<WebsocketsClient>();
  auto listener = std::make_shared<ConnectedListener>();
  client->SetListener(listener);
  client->SetTrustedCaFile(certificates.ca_file);
  client->Init();
  // The recognition service's options.
  client->ConnectToServer({"127.0.0.1", peer.port(), "/bench", "", tls, {}}, {10, 10, 5});
  // The peer reports the opening, then sends text to the client; sending starts only once the
  // listener has seen the connected event.
  if (!peer.WaitFor("open", kTimeoutMs) || !peer.SendText("hello") || !listener->WaitConnected()) {
    state.SkipWithError("no connection");
    return;
  }

  // The 0x5a fill stays after the first eight bytes, which each iteration overwrites with its send
  // time.
  std::vector<uint8_t> message(kMessageBytes, 0x5a);
  std::vector<double> latencies_us;
  // The schedule is absolute: next_send advances 20 ms whatever the last send and wait took, and
  // sleep_until returns at once when behind.
  auto next_send = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next_send);
    next_send += kMessageInterval;
    const int64_t sent_ns = MonotonicNs();
    // The send time goes in native byte order; the server hands the payload back as hex, read with
    // the same layout below.
    memcpy(message.data(), &sent_ns, sizeof(sent_ns));
    if (client->Send(message.data(), message.size(), kWebsocketBinary) != kWebsocketOk) {
      state.SkipWithError("send refused");
      break;
    }
    std::optional<base::Value::Dict> received = peer.WaitFor("message", kTimeoutMs);
    std::vector<uint8_t> bytes;
    std::optional<int64_t> received_ns = received ? received->FindInt64("received_ns") : std::nullopt;
    if (!received_ns || !base::HexDecode(*received->FindString("data"), &bytes) ||
        bytes.size() != kMessageBytes) {
      state.SkipWithError("message lost");
      break;
    }
    int64_t echoed_ns = 0;
    memcpy(&echoed_ns, bytes.data(), sizeof(echoed_ns));
    // Arrival minus send, ns to us: 1000045000 - 1000000000 = 45000 ns, recorded as 45.
    latencies_us.push_back(static_cast<double>(*received_ns - echoed_ns) / 1000.0);
    // The time column is the send-to-arrival latency, not the pacing sleep.
    state.SetIterationTime(static_cast<double>(*received_ns - echoed_ns) / 1e9);
  }
  // Reached both when the loop ends and after a break from it.
  client->Uninit();
  base::DeletePathRecursively(folder);
  // Empty when the first message already failed, and Percentile cannot take an empty vector.
  if (!latencies_us.empty()) {
    state.counters["p50_us"] = Percentile(latencies_us, 0.50);
    state.counters["p99_us"] = Percentile(latencies_us, 0.99);
    state.counters["max_us"] = Percentile(latencies_us, 1.0);
  }
}
BENCHMARK(BM_SendToServerLatency)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
}  // namespace tamrel
