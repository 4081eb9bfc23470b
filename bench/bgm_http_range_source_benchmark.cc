// The music decoder reading a 60 s MP3 (128 kbit/s) over loopback HTTP in
// range requests, beside the landed HTTP client fetching the same file whole
// in one request (the floor: the bytes alone, nothing decoded). Also the time
// from creating the decoder to its first chunk, and the range requests per
// minute of audio.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "audio/engine2/bgm_service/music_resource_decoder/http_range_source.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "bench/peer_comparison.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/test/http_test_server.h"
#include "tamrel_base/logger/log_message.h"

namespace tamrel::bench {
namespace {

// Length in seconds of the synthesized MP3. The realtime and per-minute counters divide by it, so
// it must match the "60" passed to sox below.
constexpr double kSeconds = 60.0;

// The peer serving the MP3, made once per process; its folder goes at exit.
struct Served {
  // The server is destroyed before its folder is deleted, so the files are never removed while the
  // server that serves them still exists.
  ~Served() {
    server.reset();
    if (!dir.empty())
      base::DeletePathRecursively(dir);
  }
  base::FilePath dir;
  std::unique_ptr<test::HttpTestServer> server;
  std::string range_url;
  std::string whole_url;
};

// Built once per process by a static initialiser. If any step fails, ready stays false and every
// later call returns null, so both benchmarks skip instead of retrying the setup.
const Served* Server() {
  static Served served;
  static const bool ready = [] {
    // Console logging is switched off before any setup runs, so log lines do not mix with the
    // benchmark's output.
    tamrel::LogOutputSettings quiet;
    quiet.log_to_console = false;
    tamrel::InitLogMessageOutput(quiet);
    if (!base::CreateNewTempDirectory("kelvora_http_music_bench_", &served.dir))
      return false;
    const std::string folder = served.dir.value();
    // sox synthesizes 60 s of a 523 Hz sine at volume 0.3, 44.1 kHz stereo, encoded at 128 kbit/s,
    // into the temporary folder.
    if (!audio::test::RunTool({"/usr/bin/sox", "-n", "-C", "128", "-r", "44100", "-c", "2",
                               folder + "/music.mp3", "synth", "60", "sine", "523", "vol", "0.3"},
                              folder)) {
      return false;
    }
    served.server = std::make_unique<test::HttpTestServer>();
    served.server->ServeFiles(folder);
    std::string error;
    if (!served.server->Start("", "", &error))
      return false;
    // Both URLs name the same served file on the same origin through two paths: the range path for
    // the decoder and the files path for the whole fetch.
    served.range_url = served.server->origin() + "/range/music.mp3";
    served.whole_url = served.server->origin() + "/files/music.mp3";
    return true;
  }();
  return ready ? &served : nullptr;
}

// Ends the decode loop on either completion or an error; the error code and message are ignored.
// It also sums the bytes of every chunk delivered.
class CountingCallback : public audio::MusicResourceDecodeCallback {
 public:
  void OnAudioData(audio::AudioFrame* chunk) override { bytes += chunk->size(); }
  void OnError(int32_t, const std::string&) override { done = true; }
  void OnComplete() override { done = true; }
  size_t bytes = 0;
  bool done = false;
};

// The whole file in one request of the once form.
void FetchWhole(HttpClient* client, const std::string& url) {
  // The caller blocks on this event until the callback runs, so any timing around FetchWhole
  // covers the full response and not just sending the request.
  base::WaitableEvent done;
  HttpClient::Request request;
  request.url = url;
  request.method = "GET";
  client->SendRequest(request, base::BindOnce(
                                   [](base::WaitableEvent* done, HttpClient::State,
                                      const HttpClient::Request&,
                                      std::unique_ptr<HttpClient::Response> response) {
                                     benchmark::DoNotOptimize(response->body.size());
                                     done->Signal();
                                   },
                                   &done));
  done.Wait();
}

void BM_HttpMp3DecodeVsWholeFetch(benchmark::State& state) {
  const Served* served = Server();
  if (!served) {
    state.SkipWithError("peer or fixture not made");
    return;
  }
  int64_t requests = 0;
  // On each request the hook stores the source's running request count. After the loop, requests
  // therefore holds the count from the last source that sent one.
  audio::HttpRangeSource::SetRequestHookForTesting(
      [&requests](const audio::HttpRangeSource& source) { requests = source.requests(); });
  std::unique_ptr<HttpClient> client = CreateHttpClient(HttpClientConfig());
  PeerComparison comparison;
  // With UseManualTime, the reported time is whatever is handed to SetIterationTime, not the wall
  // time of the loop body.
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          int32_t code = 0;
          auto decoder =
              audio::MusicResourceDecoderFactory::Create(served->range_url, &code, 10000000);
          // When Create returns null, this round's decoder part does nothing.
          if (!decoder)
            return;
          CountingCallback callback;
          decoder->SetCallback(&callback);
          // Decode is called repeatedly until the callback reports completion or an error.
          while (!callback.done)
            decoder->Decode();
          benchmark::DoNotOptimize(callback.bytes);
        },
        [&] { FetchWhole(client.get(), served->whole_url); });
  }
  // The hook holds a reference to requests, so it is cleared before requests leaves scope.
  audio::HttpRangeSource::SetRequestHookForTesting(nullptr);
  comparison.Report(state, 0);
  // An iteration-invariant rate is 60 s times the iteration count over the measured time. For
  // example, 5 iterations in 1.5 s give 300 / 1.5 = 200 times realtime.
  state.counters["ours_x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
  // With kSeconds at 60 this equals the raw count, so 14 requests give 14 per minute. A shorter
  // file would scale the count up.
  state.counters["requests_per_minute"] = static_cast<double>(requests) * 60.0 / kSeconds;
}
BENCHMARK(BM_HttpMp3DecodeVsWholeFetch)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_HttpMp3TimeToFirstChunk(benchmark::State& state) {
  const Served* served = Server();
  if (!served) {
    state.SkipWithError("peer or fixture not made");
    return;
  }
  for (auto _ : state) {
    int32_t code = 0;
    // Each iteration creates a fresh decoder, so the timed span covers the factory call, the
    // callback setup and the first Decode.
    auto decoder = audio::MusicResourceDecoderFactory::Create(served->range_url, &code, 10000000);
    // A null decoder ends the loop early.
    if (!decoder)
      break;
    CountingCallback callback;
    decoder->SetCallback(&callback);
    decoder->Decode();
    benchmark::DoNotOptimize(callback.bytes);
  }
}
BENCHMARK(BM_HttpMp3TimeToFirstChunk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
