// Online synthesis transfer: the server-sent event parser's throughput beside
// a floor (the same blocks only split into lines with memchr), and one
// request's cost from Start to the first event against the loopback
// synthesis service, beside the library's HTTP client asking the same
// service the same way (a fresh TLS connection each, first body bytes).
// AppendText of a sentence through the realtime pipeline in online mode to
// the online engine's first audio chunk, beside a bare libcurl request's
// first event bytes from the same service.
// The synthesis player's Pull of 10 ms at 48 kHz stereo from a ready source,
// call by call, beside the bare track calls it adds to (a frame of the same
// audio written to and read from a playout track).
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "bench/call_time_percentile.h"
#include "bench/floor_comparison_report.h"
#include "bench/peer_comparison.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/host/host_paths.h"
#include "sdk/kelvora/tts/online/online_tts_pipeline.h"
#include "sdk/kelvora/tts/online/online_tts_sse_client.h"
#include "sdk/kelvora/tts/online/sse_event_stream_parser.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_player.h"
#include "sdk/kelvora/tts/sentence_buffer.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/service_registry.h"
#include "testing/net/test_certificates.h"
#include "testing/speech/speech_audio_loop.h"
#include "testing/speech/speech_test_clock.h"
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

constexpr size_t kTextBytes = 1000 * 1000;
constexpr size_t kAppendBytes = 1000;

// Seeded mixed Chinese and English text with sentence ends of both scripts,
// decimals and closing marks.
std::string MixedText() {
  const char* kWords[] = {"The price", " is 3.14", " today", ", and",        " then",
                          "\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xB8\x96\xE7\x95\x8C",
                          "\xEF\xBC\x8C", ".",   "?",            "!\"",
                          "\xE3\x80\x82", "\xE3\x80\x82\xE2\x80\x9D", "\xEF\xBC\x81", " "};
  std::mt19937 random(7);
  std::string text;
  while (text.size() < kTextBytes)
    text += kWords[random() % std::size(kWords)];
  text.resize(kTextBytes);
  return text;
}

// The sentence cutting of appended text: each 1 KB piece appended and its
// complete sentences taken, beside a floor that only finds the delimiters'
// lead bytes in the same pieces.
void BM_SentenceSegmentation(benchmark::State& state) {
  const std::string text = MixedText();
  const std::vector<std::string> no_extras;
  PeerComparison comparison;
  size_t cut_bytes = 0;
  size_t hits = 0;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          kelvora::tts::SentenceBuffer buffer;
          for (size_t at = 0; at < text.size(); at += kAppendBytes) {
            buffer.Append(std::string_view(text).substr(at, kAppendBytes));
            cut_bytes += buffer.TakeSentences(no_extras).size();
          }
          cut_bytes += buffer.TakeAll().size();
        },
        [&] {
          for (size_t at = 0; at < text.size(); at += kAppendBytes) {
            const std::string_view piece = std::string_view(text).substr(at, kAppendBytes);
            for (size_t p = piece.find_first_of("!;?.\xE2\xE3\xEF"); p != std::string_view::npos;
                 p = piece.find_first_of("!;?.\xE2\xE3\xEF", p + 1))
              ++hits;
          }
        });
  }
  benchmark::DoNotOptimize(cut_bytes);
  benchmark::DoNotOptimize(hits);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  comparison.Report(state, 0);
  const auto& counters = state.counters;
  state.counters["ours_MBps"] = counters.at("ours_ns") > 0 ? 1e3 * kTextBytes / counters.at("ours_ns") : 0;
  state.counters["floor_MBps"] = counters.at("peer_ns") > 0 ? 1e3 * kTextBytes / counters.at("peer_ns") : 0;
}
BENCHMARK(BM_SentenceSegmentation)->Apply([](benchmark::internal::Benchmark* b) { Repeated(b); });

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 200 ms frames of 16-bit mono, alternating 16 kHz and 48 kHz.
std::vector<kelvora::tts::OnlineAudioChunk> PlayoutChunks() {
  std::vector<kelvora::tts::OnlineAudioChunk> chunks;
  for (uint32_t rate : {16000u, 48000u, 16000u, 48000u}) {
    kelvora::tts::OnlineAudioChunk chunk;
    chunk.text_id = "t";
    chunk.pcm.assign(rate / 5, 1234);
    chunk.sample_rate = rate;
    chunk.channels = 1;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The player's 20 ms pull from the synthesis pipeline's frame queue, beside
// a floor: a locked deque of the same frames copied out in the same steps.
// Runs the calling thread at the playout thread's priority while it lives, so
// a wake-up it posts cannot preempt it, as on the audio device's own thread.
class ScopedPlayoutPriority {
 public:
  ScopedPlayoutPriority() {
    pthread_getschedparam(pthread_self(), &policy_, &param_);
    if (!base::PlatformThread::SetCurrentThreadPriority(base::ThreadPriority::REALTIME_AUDIO))
      std::fprintf(stderr, "playout priority refused: timing at normal priority\n");
  }
  ~ScopedPlayoutPriority() { pthread_setschedparam(pthread_self(), policy_, &param_); }

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
};

void BM_TtsPullAudio20ms(benchmark::State& state) {
  ScopedPlayoutPriority priority;
  const std::shared_ptr<kelvora::tts::RealtimeTTSPipeline> pipeline =
      kelvora::tts::RealtimeTTSPipeline::Create();
  const std::vector<kelvora::tts::OnlineAudioChunk> chunks = PlayoutChunks();
  std::mutex floor_mutex;
  std::deque<std::vector<uint8_t>> floor_queue;
  size_t floor_offset = 0;
  auto floor_pull = [&](size_t ms, uint32_t rate) {
    std::lock_guard<std::mutex> lock(floor_mutex);
    const std::vector<uint8_t>& front = floor_queue.front();
    const size_t n = std::min<size_t>(2 * rate * ms / 1000, front.size() - floor_offset);
    std::vector<uint8_t> out(front.begin() + static_cast<long>(floor_offset),
                             front.begin() + static_cast<long>(floor_offset + n));
    floor_offset += n;
    if (floor_offset == front.size()) {
      floor_queue.pop_front();
      floor_offset = 0;
    }
    return out;
  };
  std::vector<int64_t> ours;
  std::vector<int64_t> floor;
  size_t pulled_bytes = 0;
  for (auto _ : state) {
    // A new frame starts every ten pulls: the pipeline's turn is 0 before a
    // start, and its output mode queues frames for the player.
    if (floor_queue.empty()) {
      for (const kelvora::tts::OnlineAudioChunk& chunk : chunks) {
        pipeline->OnOnlineAudioChunk(chunk);
        const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.pcm.data());
        floor_queue.emplace_back(bytes, bytes + chunk.pcm.size() * 2);
      }
    }
    const uint32_t rate = floor_queue.front().size() == 2 * 16000 / 5 ? 16000 : 48000;
    int64_t start = NowNs();
    kelvora::tts::TtsPcmChunk chunk = pipeline->PullAudio(20);
    ours.push_back(NowNs() - start);
    pulled_bytes += chunk.pcm.size();
    start = NowNs();
    std::vector<uint8_t> copy = floor_pull(20, rate);
    floor.push_back(NowNs() - start);
    benchmark::DoNotOptimize(copy.data());
  }
  benchmark::DoNotOptimize(pulled_bytes);
  ::bench::ReportAgainstFloor(state, ours, floor);
}
BENCHMARK(BM_TtsPullAudio20ms)->Iterations(200000);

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

// The online engine's listener side of the pipeline, with the moment of the
// first audio chunk noted on the way.
class FirstChunkTap : public kelvora::tts::OnlineTTSPipelineListener {
 public:
  explicit FirstChunkTap(std::weak_ptr<kelvora::tts::OnlineTTSPipelineListener> pipeline)
      : pipeline_(std::move(pipeline)) {}
  void OnOnlinePipelineInitializeCompleted(int32_t code) override {
    if (auto pipeline = pipeline_.lock())
      pipeline->OnOnlinePipelineInitializeCompleted(code);
  }
  void OnOnlineAudioChunk(const kelvora::tts::OnlineAudioChunk& chunk) override {
    first.Mark();
    if (auto pipeline = pipeline_.lock())
      pipeline->OnOnlineAudioChunk(chunk);
  }
  void OnOnlineSynthesizeCompleted(int64_t turn_id, int32_t code,
                                   const std::string& message) override {
    if (auto pipeline = pipeline_.lock())
      pipeline->OnOnlineSynthesizeCompleted(turn_id, code, message);
  }
  FirstArrival first;

 private:
  const std::weak_ptr<kelvora::tts::OnlineTTSPipelineListener> pipeline_;
};

// The run's started and completed events.
class RunListener : public kelvora::tts::RealtimeTTSListener {
 public:
  void OnStarted() override { started.Mark(); }
  void OnPlaybackProgress(const std::string&, const std::string&) override {}
  void OnSynthesizedAudioFrame(const kelvora::tts::SynthesizedAudioFrame&) override {}
  void OnCompleted(int32_t code, const std::string&) override {
    this->code = code;
    completed.Mark();
  }
  FirstArrival started;
  FirstArrival completed;
  std::atomic<int32_t> code{-1};
};

size_t MarkFirstBytes(char*, size_t size, size_t count, void* first) {
  static_cast<FirstArrival*>(first)->Mark();
  return size * count;
}

// AppendText of a complete sentence to the online engine's first audio
// chunk, through the realtime pipeline in online mode (a new request, TLS
// connection and handshake each time), beside a bare libcurl easy handle
// asking the same service the same way until the first event's bytes.
void BM_TtsAppendToFirstOnlineChunk(benchmark::State& state) {
  base::FilePath dir;
  test::TestCertificates certificates;
  std::string error;
  if (!base::CreateNewTempDirectory("tts_online_bench_", &dir) ||
      !base::CreateDirectory(dir.Append("certificates")) ||
      !test::MakeTestCertificates(dir.Append("certificates"), &certificates, &error)) {
    state.SkipWithError(("no certificates: " + error).c_str());
    return;
  }
  base::Value::Dict script;
  script.Set("pieces", 1);  // the first event carries audio
  {
    test::TtsPeer peer(dir);
    if (!peer.Start(certificates, script, &error)) {
      state.SkipWithError(("no peer: " + error).c_str());
      return;
    }
    peer.HandToSdk();
    std::shared_ptr<FirstChunkTap> tap;
    kelvora::tts::RealtimeTTSPipelineDependencies dependencies;
    dependencies.engines.make_online =
        [&tap](std::weak_ptr<kelvora::tts::OnlineTTSPipelineListener> pipeline)
        -> std::shared_ptr<kelvora::tts::OnlineTTSEngine> {
      tap = std::make_shared<FirstChunkTap>(std::move(pipeline));
      return kelvora::tts::OnlineTTSPipeline::Create(tap);
    };
    auto pipeline = kelvora::tts::RealtimeTTSPipeline::Create(std::move(dependencies));
    kelvora::tts::RealtimeTTSParams params;
    params.mode = 0;
    params.audioOutputMode = 1;
    params.appId = "1400000001";
    params.userId = "user-1";
    params.userSig = "signature";
    params.voiceName = "voice-1";
    const std::string url = peer.base_url() + test::TtsPeer::kPath;

    std::vector<int64_t> ours_ns;
    std::vector<int64_t> floor_ns;
    for (auto _ : state) {
      auto listener = std::make_shared<RunListener>();
      pipeline->SetListener(listener);
      if (pipeline->Start(params) != 0) {
        state.SkipWithError("the run did not start");
        break;
      }
      listener->started.Wait();
      const auto ours_start = std::chrono::steady_clock::now();
      pipeline->AppendText("t", "Hello.", true);
      ours_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            tap->first.Wait() - ours_start)
                            .count());
      listener->completed.Wait();
      if (listener->code != 0) {
        state.SkipWithError("the run failed");
        break;
      }

      FirstArrival first;
      CURL* easy = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
      headers = curl_slist_append(headers, "Accept: text/event-stream");
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_CAINFO, certificates.ca_file.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &MarkFirstBytes);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &first);
      const auto floor_start = std::chrono::steady_clock::now();
      const CURLcode result = curl_easy_perform(easy);
      floor_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             first.Wait() - floor_start)
                             .count());
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
      if (result != CURLE_OK) {
        state.SkipWithError("the bare request failed");
        break;
      }
      state.SetIterationTime(static_cast<double>(ours_ns.back()) * 1e-9);
    }
    pipeline->Stop();
    const double ours_p50 = ::bench::CallTimePercentile(ours_ns, 0.5);
    const double floor_p50 = ::bench::CallTimePercentile(floor_ns, 0.5);
    const double floor_p99 = ::bench::CallTimePercentile(floor_ns, 0.99);
    const double ours_p99 = ::bench::CallTimePercentile(ours_ns, 0.99);
    state.counters["ours_p50_ms"] = ours_p50 / 1e6;
    state.counters["ours_p99_ms"] = ours_p99 / 1e6;
    state.counters["curl_p50_ms"] = floor_p50 / 1e6;
    state.counters["curl_p99_ms"] = floor_p99 / 1e6;
    // The share of ours spent before the service's first bytes arrive.
    state.counters["transport_share_p50"] = ours_p50 > 0 ? floor_p50 / ours_p50 : 0;
  }
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_TtsAppendToFirstOnlineChunk)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

// Hands out 10 ms of a prepared stereo block while armed, nothing otherwise,
// so the loop's own pulls between timed ones keep the track at one frame.
class ReadySource : public kelvora::tts::RealtimeTTSPlayerSource {
 public:
  explicit ReadySource(std::vector<uint8_t> pcm) : pcm_(std::move(pcm)) {}
  void Arm() { armed_ = true; }
  kelvora::tts::TtsPcmChunk PullAudio(int32_t /*ms*/) override {
    kelvora::tts::TtsPcmChunk chunk;
    chunk.sampleRate = kPlayerRate;
    chunk.channels = 2;
    if (armed_.exchange(false))
      chunk.pcm = pcm_;
    return chunk;
  }
  void OnPlaybackCompleted() override {}

  static constexpr int kPlayerRate = 48000;

 private:
  const std::vector<uint8_t> pcm_;
  std::atomic<bool> armed_{false};
};

void BM_TtsPlayerPull(benchmark::State& state) {
  base::FilePath folder;
  if (!base::CreateNewTempDirectory("kelvora_bench_", &folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  host::StorageDirectories::Set({folder.Append("documents").value(),
                                 folder.Append("caches").value(),
                                 folder.Append("defaults").value()});
  constexpr int kRate = ReadySource::kPlayerRate;
  constexpr size_t kSamples = kRate / 100 * 2;  // 10 ms, interleaved stereo
  std::vector<uint8_t> pcm(kSamples * 2);
  for (size_t i = 0; i < kSamples; ++i) {
    const auto sample = static_cast<int16_t>(8000 * ((i / 2) % 48 < 24 ? 1 : -1));
    std::memcpy(&pcm[i * 2], &sample, 2);
  }
  std::vector<int64_t> pulls, bare;
  {
    test::SpeechTestClock clock;
    test::SpeechAudioLoop loop({16000, 1, kRate, 2}, &clock);
    // The player finds the loop's IO service as id 5 of its registry.
    static std::shared_ptr<audio::AudioIOServiceImpl> service;
    service = loop.service();
    SettableServiceFactory<AudioIOService>::Set(
        [] { return std::shared_ptr<AudioIOService>(service); });
    ServiceRegistry registry;
    auto source = std::make_shared<ReadySource>(pcm);
    auto player = std::make_shared<kelvora::tts::RealtimeTTSPlayer>(&registry);
    player->SetSource(source);
    if (player->Init() != 0) {
      state.SkipWithError("the player found no IO service");
    } else {
      loop.Run(100);
      auto track = audio::CreateAudioTrack(audio::kExternalPlayout, "bench");
      for (auto _ : state) {
        // Ours: the pull the playout makes when the track wants 10 ms; the
        // loop's tick then plays it out.
        source->Arm();
        int64_t start = NowNs();
        player->Pull(10);
        pulls.push_back(NowNs() - start);
        loop.Run(10);
        // The floor: the same audio as a frame through a bare track.
        start = NowNs();
        auto frame = std::make_shared<audio::AudioFrame>(0, kRate, 2);
        frame->SetData(pcm.data(), pcm.size());
        track->WriteFrame(frame);
        benchmark::DoNotOptimize(track->ReadFrame(10));
        bare.push_back(NowNs() - start);
      }
      player->Uninit();
      // Proof that the timed pulls reached the playout.
      const std::vector<int16_t> played = loop.played();
      state.counters["played_ms"] = static_cast<double>(std::count_if(
          played.begin(), played.end(), [](int16_t s) { return s != 0; })) / (kRate / 1000 * 2);
    }
    player.reset();
    SettableServiceFactory<AudioIOService>::Set(nullptr);
    service.reset();
  }
  host::StorageDirectories::Set({});
  base::DeletePathRecursively(folder);
  if (pulls.empty())
    return;
  const double pull_p50 = ::bench::CallTimePercentile(pulls, 0.5);
  const double bare_p50 = ::bench::CallTimePercentile(bare, 0.5);
  state.counters["pull_p50_us"] = pull_p50 / 1000;
  state.counters["pull_p99_us"] = ::bench::CallTimePercentile(pulls, 0.99) / 1000;
  state.counters["bare_p50_us"] = bare_p50 / 1000;
  state.counters["bare_p99_us"] = ::bench::CallTimePercentile(bare, 0.99) / 1000;
  state.counters["p50_ratio"] = bare_p50 > 0 ? pull_p50 / bare_p50 : 0;
}
BENCHMARK(BM_TtsPlayerPull)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamrel::bench
