// Online synthesis transfer: the server-sent event parser's throughput beside
// a floor (the same blocks only split into lines with memchr), and one
// request's cost from Start to the first event against the loopback
// synthesis service, beside the library's HTTP client asking the same
// service the same way (a fresh TLS connection each, first body bytes).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/call_time_percentile.h"
#include "bench/peer_comparison.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/online/online_tts_sse_client.h"
#include "sdk/kelvora/tts/online/sse_event_stream_parser.h"
#include "tamrel_base/http/http_client.h"
#include "testing/net/test_certificates.h"
#include "testing/speech/tts_peer.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::SseClient;
using kelvora::tts::SseClientListener;
using kelvora::tts::SseEvent;
using kelvora::tts::SseEventStreamParser;
using kelvora::tts::SseRequest;
using kelvora::tts::SseResponse;

constexpr size_t kStreamBytes = 10 * 1000 * 1000;
constexpr size_t kEventBytes = 200;
constexpr size_t kBlockBytes = 16 * 1024;

std::string EventStream() {
  // "event: audio\n" + "data: " + payload + "\n\n" = 200 bytes.
  const std::string event =
      "event: audio\ndata: " + std::string(kEventBytes - 21, 'a') + "\n\n";
  std::string stream;
  stream.reserve(kStreamBytes + kEventBytes);
  while (stream.size() < kStreamBytes)
    stream += event;
  return stream;
}

void BM_SseParseThroughput(benchmark::State& state) {
  const std::string stream = EventStream();
  PeerComparison comparison;
  size_t events = 0;
  size_t lines = 0;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          SseEventStreamParser parser([&events](SseEvent event) {
            benchmark::DoNotOptimize(event.data.data());
            ++events;
          });
          for (size_t at = 0; at < stream.size(); at += kBlockBytes)
            parser.Feed(stream.data() + at, std::min(kBlockBytes, stream.size() - at));
          parser.Finish();
        },
        [&] {
          for (size_t at = 0; at < stream.size(); at += kBlockBytes) {
            const char* p = stream.data() + at;
            const char* end = p + std::min(kBlockBytes, stream.size() - at);
            while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
              ++lines;
              p = static_cast<const char*>(lf) + 1;
            }
          }
        });
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  comparison.Report(state, 0);
  state.counters["events"] = static_cast<double>(events / std::max<size_t>(1, state.iterations()));
}
BENCHMARK(BM_SseParseThroughput)->Apply([](benchmark::internal::Benchmark* b) { Repeated(b); });

// Waits for the first event (ours) or body bytes (the HTTP client's).
class FirstArrival {
 public:
  void Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!arrived_)
      arrived_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }
  std::chrono::steady_clock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_.has_value(); });
    return *arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> arrived_;
};

class FirstEventListener : public SseClientListener {
 public:
  void OnSseEvent(const SseEvent&) override {
    got_event = true;
    first.Mark();
  }
  void OnSseData(const char*, size_t) override {}
  // A failure ends the wait too; the benchmark then reports an error.
  void OnSseFinish(int32_t, const SseResponse&) override { first.Mark(); }
  FirstArrival first;
  std::atomic<bool> got_event{false};
};

constexpr char kBody[] =
    R"({"Action":"TextToSpeechSSE","AlignmentMode":1,"AudioFormat":{"Format":"opus",)"
    R"("SampleRate":16000},"RequestId":"3f2b8c1e-9a4d-4b7e-8c21-5d6e7f809a1b",)"
    R"("SdkAppId":1400000001,"Text":"Hello.","UserID":"user-1","UserSig":"signature",)"
    R"("Version":"2019-07-22","Voice":{"Speed":1.0,"VoiceId":"voice-1"}})";

void BM_SseRequestToFirstEvent(benchmark::State& state) {
  base::FilePath dir;
  test::TestCertificates certificates;
  std::string error;
  if (!base::CreateNewTempDirectory("sse_bench_", &dir) ||
      !base::CreateDirectory(dir.Append("certificates")) ||
      !test::MakeTestCertificates(dir.Append("certificates"), &certificates, &error)) {
    state.SkipWithError(("no certificates: " + error).c_str());
    return;
  }
  const base::FilePath audio = dir.Append("audio.opus");
  base::WriteFile(audio, std::string(4000, 'o'));
  base::Value::Dict script;
  script.Set("opus_file", audio.value());
  script.Set("pieces", 4);
  {
    test::TtsPeer peer(dir);
    if (!peer.Start(certificates, script, &error)) {
      state.SkipWithError(("no peer: " + error).c_str());
      return;
    }
    const std::string url = peer.base_url() + test::TtsPeer::kPath;
    SetHttpExtraCaFile(certificates.ca_file);
    HttpClientConfig config;
    config.is_keep_alive = false;  // a fresh connection, as each SSE client makes
    std::unique_ptr<HttpClient> http = CreateHttpClient(config);

    std::vector<int64_t> ours_ns;
    std::vector<int64_t> peer_ns;
    for (auto _ : state) {
      auto listener = std::make_shared<FirstEventListener>();
      const auto ours_start = std::chrono::steady_clock::now();
      {
        SseClient client;
        client.SetListener(listener);
        SseRequest request;
        request.url = url;
        request.method = "POST";
        request.body = kBody;
        request.headers["Content-Type"] = "application/json";
        request.ca_file = certificates.ca_file;
        client.Start(request);
        const auto arrived = listener->first.Wait();
        ours_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(arrived - ours_start)
                              .count());
      }
      if (!listener->got_event) {
        state.SkipWithError("the SSE request failed");
        break;
      }

      FirstArrival first;
      HttpClient::Request request;
      request.url = url;
      request.method = "POST";
      request.headers["Content-Type"] = "application/json";
      request.headers["Accept"] = "text/event-stream";
      request.body = SharedBuffer(std::string(kBody));
      const auto peer_start = std::chrono::steady_clock::now();
      const int64_t id = http->SendRequest(
          request, base::BindRepeating(
                       [](FirstArrival* first, HttpClient::State http_state, const HttpClient::Request&,
                          std::unique_ptr<HttpClient::Response> response, HttpClient::CallbackResult*) {
                         if (http_state != HttpClient::kReceiving || response->body.size() > 0)
                           first->Mark();
                       },
                       base::Unretained(&first)));
      const auto arrived = first.Wait();
      peer_ns.push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(arrived - peer_start).count());
      http->Cancel(id);
      state.SetIterationTime(static_cast<double>(ours_ns.back()) * 1e-9);
    }
    const double ours_p50 = ::bench::CallTimePercentile(ours_ns, 0.5);
    const double peer_p50 = ::bench::CallTimePercentile(peer_ns, 0.5);
    state.counters["ours_p50_us"] = ours_p50 / 1e3;
    state.counters["ours_p99_us"] = ::bench::CallTimePercentile(ours_ns, 0.99) / 1e3;
    state.counters["http_p50_us"] = peer_p50 / 1e3;
    state.counters["http_p99_us"] = ::bench::CallTimePercentile(peer_ns, 0.99) / 1e3;
    state.counters["ratio_p50"] = peer_p50 > 0 ? ours_p50 / peer_p50 : 0;
    SetHttpExtraCaFile("");
  }
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_SseRequestToFirstEvent)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
