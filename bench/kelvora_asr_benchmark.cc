// The recognition session's audio chain per 20 ms frame of 48 kHz stereo
// PCM (a 997 Hz tone): FeedPcmData called on the SDK main queue, so that the
// frame runs through the chain at once (conversion to 16 kHz mono, level,
// denoise, send buffer, a 40 ms frame to the client every other frame), with
// denoise off (arg 0) and with strategy 3 (arg 3; classic suppression, as no
// model is present). Beside each frame, on the same thread, the bare
// conversion of the same frame by speexdsp at the chain's quality (the
// stereo averaged to mono, then 48 -> 16 kHz), the library the chain's
// resampler wraps. Counters per frame in microseconds: "p50_us", "p99_us"
// (goal with denoise off: p99 under 200), "speex_p50_us", "speex_p99_us" and
// their ratios.
//
// Against the loopback recognition service (TLS on 127.0.0.1, the real
// WebSocket client), through the public front:
// - BM_AsrFeedToServiceReceipt: 16 kHz mono fed in 20 ms pieces at real-time
//   pace; per piece, from its FeedPcmData to the service's receipt of the
//   40 ms frame carrying its last sample (the service's monotonic clock is
//   the same as ours): "p50_ms", "p99_ms" (goal: p99 at most 45 ms). Beside
//   it, the same 1280-byte frames sent every 40 ms by a bare WebSocket client
//   to the same service: "client_p50_ms", "client_p99_ms", the transport's
//   own share.
// - BM_AsrStopToStopped: from Stop to onRealtimeASRStopped with a service
//   that answers the end message at once: "p50_ms", "p99_ms".
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <speex/speex_resampler.h>

#include "bench/call_time_percentile.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "sdk/hyx/ptt/websockets/websockets_client.h"
#include "sdk/hyx/ptt/websockets/websockets_client_interface.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"
#include "tamrel_base/main_queue.h"
#include "testing/net/test_certificates.h"
#include "testing/speech/asr_peer.h"

namespace {

using tamrel::kelvora::QKRealtimeASRImpl;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = kRate / 50 * kChannels;  // 20 ms, interleaved
constexpr int kFramesPerRound = 50;
// The chain's resampler converts down at this quality.
constexpr int kSpeexQuality = 3;

// A client that is connected as soon as it is asked and only counts what it
// is given.
class CountingClient final : public tamrel::WebsocketsClientInterface {
 public:
  void Init() override {}
  void SetListener(const std::weak_ptr<tamrel::WebsocketsClientListener>& listener) override {
    listener_ = listener;
  }
  int32_t ConnectToServer(const tamrel::WebsocketConnectParams& /*params*/,
                          const tamrel::WebsocketOptions& /*options*/) override {
    if (auto listener = listener_.lock())
      listener->OnEvent(tamrel::kWebsocketEventConnected, "");
    return tamrel::kWebsocketOk;
  }
  int32_t Send(const uint8_t* data, size_t length, uint32_t /*kind*/) override {
    benchmark::DoNotOptimize(data);
    sent_bytes_ += length;
    return tamrel::kWebsocketOk;
  }
  int32_t Close() override { return tamrel::kWebsocketOk; }
  void Uninit() override {}

  uint64_t sent_bytes() const { return sent_bytes_.load(); }

 private:
  std::weak_ptr<tamrel::WebsocketsClientListener> listener_;
  std::atomic<uint64_t> sent_bytes_{0};
};

// One second of the tone, interleaved.
std::vector<int16_t> Tone() {
  std::vector<int16_t> tone(static_cast<size_t>(kRate * kChannels));
  for (size_t i = 0; i < tone.size() / kChannels; ++i) {
    const auto s = static_cast<int16_t>(
        std::lround(12000.0 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / kRate)));
    for (int ch = 0; ch < kChannels; ++ch)
      tone[i * kChannels + ch] = s;
  }
  return tone;
}

// Runs `work` on the SDK main queue and waits for it.
template <typename Work>
void OnMainQueue(Work work) {
  base::WaitableEvent done;
  tamrel::PostTaskToMainQueue(FROM_HERE, base::BindOnce(
                                             [](Work* work, base::WaitableEvent* done) {
                                               (*work)();
                                               done->Signal();
                                             },
                                             &work, &done));
  done.Wait();
}

int64_t Ns(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

void BM_AsrChainPerFrame(benchmark::State& state) {
  const int strategy = static_cast<int>(state.range(0));
  auto client = std::make_shared<CountingClient>();
  tamrel::kelvora::RealtimeASRDependencies dependencies;
  dependencies.make_client = [client](const std::string& /*ca_file*/) { return client; };
  std::shared_ptr<QKRealtimeASRImpl> session = QKRealtimeASRImpl::Create(std::move(dependencies));
  session->CallExperimentalAPI(R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":)" +
                               std::to_string(strategy) + "}}");
  session->Start({"bench-app", "bench-signature", "bench-voice", "en", true});
  // The start, then the connected event it raised, have run once this has.
  OnMainQueue([] {});
  OnMainQueue([] {});

  SpeexResamplerState* speex = speex_resampler_init(1, kRate, 16000, kSpeexQuality, nullptr);
  const std::vector<int16_t> tone = Tone();
  std::vector<int16_t> mono(kFrameSamples / kChannels);
  std::vector<int16_t> converted(mono.size() / 3 + 1);
  std::vector<int64_t> ours;
  std::vector<int64_t> peer;
  size_t at = 0;
  for (auto _ : state) {
    int64_t round_ns = 0;
    OnMainQueue([&] {
      for (int i = 0; i < kFramesPerRound; ++i) {
        const int16_t* frame = tone.data() + at;
        at = (at + kFrameSamples) % tone.size();
        auto start = std::chrono::steady_clock::now();
        session->FeedPcmData(frame, kFrameSamples, kRate, kChannels);
        const int64_t chain = Ns(std::chrono::steady_clock::now() - start);
        ours.push_back(chain);
        round_ns += chain;

        start = std::chrono::steady_clock::now();
        for (size_t s = 0; s < mono.size(); ++s)
          mono[s] = static_cast<int16_t>((frame[2 * s] + frame[2 * s + 1]) / 2);
        spx_uint32_t in_length = static_cast<spx_uint32_t>(mono.size());
        spx_uint32_t out_length = static_cast<spx_uint32_t>(converted.size());
        speex_resampler_process_int(speex, 0, mono.data(), &in_length, converted.data(),
                                    &out_length);
        benchmark::DoNotOptimize(converted.data());
        peer.push_back(Ns(std::chrono::steady_clock::now() - start));
      }
    });
    state.SetIterationTime(static_cast<double>(round_ns) * 1e-9);
  }
  state.SetItemsProcessed(static_cast<int64_t>(ours.size()));

  const double p50 = bench::CallTimePercentile(ours, 0.5) / 1000.0;
  const double p99 = bench::CallTimePercentile(ours, 0.99) / 1000.0;
  const double speex_p50 = bench::CallTimePercentile(peer, 0.5) / 1000.0;
  const double speex_p99 = bench::CallTimePercentile(peer, 0.99) / 1000.0;
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["speex_p50_us"] = speex_p50;
  state.counters["speex_p99_us"] = speex_p99;
  state.counters["ratio_p50"] = speex_p50 > 0 ? p50 / speex_p50 : 0;
  state.counters["ratio_p99"] = speex_p99 > 0 ? p99 / speex_p99 : 0;
  // Every frame reached the client: 640 bytes of 16 kHz mono each.
  state.counters["sent_bytes_per_frame"] =
      ours.empty() ? 0 : static_cast<double>(client->sent_bytes()) / static_cast<double>(ours.size());

  speex_resampler_destroy(speex);
  session->Stop();
  OnMainQueue([] {});
  session.reset();
  OnMainQueue([] {});
}

// Arg: the denoise strategy (0 off, 3 the default).
BENCHMARK(BM_AsrChainPerFrame)->Arg(0)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- Against the loopback recognition service ------------------------------

constexpr int kPieces = 500;        // 10 s of 20 ms pieces
constexpr size_t kPieceSamples = 320;  // 20 ms of 16 kHz mono
constexpr size_t kFrameBytes = 1280;   // 40 ms

int64_t NowNs() {
  return Ns(std::chrono::steady_clock::now().time_since_epoch());
}

// The service in a folder of its own, with its certificates; handed to the
// SDK's settings while it lives.
class LoopbackService {
 public:
  // `answer_end`: the service answers the end message with its final reply
  // at once (with "none" it never answers, and a stop waits for its timer).
  bool Start(const std::string& replies, std::string* error, bool answer_end = false) {
    if (!base::CreateNewTempDirectory("asr_bench_", &dir_) ||
        !base::CreateDirectory(dir_.Append("certificates")) ||
        !tamrel::test::MakeTestCertificates(dir_.Append("certificates"), &certificates_, error)) {
      return false;
    }
    peer_.emplace(dir_);
    base::Value::Dict script;
    script.Set("replies", replies);
    if (answer_end) {
      base::Value::Dict step;
      step.Set("trigger", "end");
      step.Set("action", "final");
      base::Value::List steps;
      steps.Append(std::move(step));
      script.Set("steps", std::move(steps));
    }
    if (!peer_->Start(certificates_, script, error))
      return false;
    peer_->HandToSdk();
    return true;
  }
  ~LoopbackService() {
    peer_.reset();
    if (!dir_.empty())
      base::DeletePathRecursively(dir_);
  }

  tamrel::test::AsrPeer& peer() { return *peer_; }
  const tamrel::test::TestCertificates& certificates() const { return certificates_; }

  // The binary frames of connection `index` once `count` have arrived;
  // empty after 20 s.
  std::vector<tamrel::test::AsrPeerFrame> BinaryFrames(size_t index, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<tamrel::test::AsrPeerFrame> frames;
      const std::vector<tamrel::test::AsrPeerConnection> record = peer_->ReadRecord();
      if (record.size() > index) {
        for (const tamrel::test::AsrPeerFrame& frame : record[index].frames) {
          if (frame.binary)
            frames.push_back(frame);
        }
      }
      if (frames.size() >= count)
        return frames;
      if (std::chrono::steady_clock::now() > deadline)
        return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  base::FilePath dir_;
  tamrel::test::TestCertificates certificates_;
  std::optional<tamrel::test::AsrPeer> peer_;
};

// Waits for the front's started and stopped events.
class EventWaiter final : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char*) override { Note(&started_); }
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage*) override {}
  void onRealtimeASRStopped() override {
    stopped_ns_ = NowNs();
    Note(&stopped_);
  }
  void onRealtimeASRError(int32_t, const char*) override {}
  void onRealtimeASRVolume(int32_t) override {}

  bool WaitStarted(int count) { return Wait(&started_, count); }
  bool WaitStopped(int count) { return Wait(&stopped_, count); }
  int64_t stopped_ns() const { return stopped_ns_.load(); }

 private:
  void Note(int* counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++*counter;
    changed_.notify_all();
  }
  bool Wait(int* counter, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return *counter >= count; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;  // under mutex_
  int stopped_ = 0;  // under mutex_
  std::atomic<int64_t> stopped_ns_{0};
};

tamrel::IQKRealtimeASR* MakeFront(EventWaiter* waiter) {
  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  asr->AddListener(waiter);
  asr->CallExperimentalAPI(R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0}})");
  return asr;
}

void StartFront(tamrel::IQKRealtimeASR* asr) {
  tamrel::QKRealtimeASRParams params;
  params.sdkAppId = "bench-app";
  params.userSig = "bench-signature";
  params.voiceId = "bench-voice";
  params.sourceLanguage = "en";
  params.enableCustomCapture = true;
  asr->Start(params);
}

// A 997 Hz tone, 16 kHz mono.
std::vector<int16_t> Tone16k(size_t samples) {
  std::vector<int16_t> tone(samples);
  for (size_t i = 0; i < samples; ++i) {
    tone[i] = static_cast<int16_t>(
        std::lround(8000.0 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / 16000.0)));
  }
  return tone;
}

// Calls `send(i)` for i in [0, count) every `period`, and returns when each
// call began (ns of the monotonic clock).
std::vector<int64_t> Paced(int count, std::chrono::milliseconds period,
                           const std::function<void(int)>& send) {
  std::vector<int64_t> began(static_cast<size_t>(count));
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    began[static_cast<size_t>(i)] = NowNs();
    send(i);
    next += period;
  }
  return began;
}

// Connected once the service's greeting has arrived.
class ConnectWaiter final : public tamrel::WebsocketsClientListener {
 public:
  void OnEvent(uint32_t code, std::string /*payload*/) override {
    if (code == tamrel::kWebsocketEventConnected)
      connected_.Signal();
  }
  bool Wait() { return connected_.TimedWait(base::TimeDelta::FromSeconds(20)); }

 private:
  base::WaitableEvent connected_;
};

// The bare client's share: the same frames, every 40 ms, to the same
// service; receipt minus send, in ns.
std::vector<int64_t> BareClientLatencies(LoopbackService& service, const std::string& error_tag,
                                         std::string* error) {
  auto client = std::make_shared<tamrel::WebsocketsClient>();
  auto waiter = std::make_shared<ConnectWaiter>();
  client->Init();
  client->SetListener(waiter);
  client->SetTrustedCaFile(service.certificates().ca_file);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  tamrel::WebsocketConnectParams params;
  params.host = tamrel::test::AsrPeer::kHost;
  params.port = service.peer().port();
  params.path = "/asr/v2/bench-app";
  params.query = "platform=mac&version=1&secretid=bench-app&timestamp=" + std::to_string(now) +
                 "&expired=" + std::to_string(now + 86400) +
                 "&nonce=7&signature=bench-signature&voice_format=1&voice_id=bench-voice"
                 "&engine_model_type=bigmodel&needvad=1";
  params.use_ssl = true;
  params.headers = {{"X-PEMZ-SdkAppId", "bench-app"}, {"X-PEMZ-UserSig", "bench-signature"}};
  tamrel::WebsocketOptions options;
  options.lws_timeout_s = 10;
  options.receive_timeout_s = 10;
  options.ping_interval_s = 5;
  client->ConnectToServer(params, options);
  std::vector<int64_t> latencies;
  if (!waiter->Wait()) {
    *error = error_tag + ": the bare client did not connect";
  } else {
    const std::vector<uint8_t> frame(kFrameBytes, 0);
    const std::vector<int64_t> sent =
        Paced(kPieces / 2, std::chrono::milliseconds(40), [&](int) {
          client->Send(frame.data(), frame.size(), tamrel::kWebsocketBinary);
        });
    const size_t connection = service.peer().ReadRecord().size() - 1;
    const std::vector<tamrel::test::AsrPeerFrame> frames =
        service.BinaryFrames(connection, sent.size());
    for (size_t k = 0; k < frames.size() && k < sent.size(); ++k)
      latencies.push_back(frames[k].received_ns - sent[k]);
    if (latencies.empty())
      *error = error_tag + ": the service received no frame of the bare client";
  }
  client->Close();
  client->Uninit();
  return latencies;
}

void BM_AsrFeedToServiceReceipt(benchmark::State& state) {
  LoopbackService service;
  std::string error;
  if (!service.Start("none", &error, /*answer_end=*/true)) {
    state.SkipWithError(error.c_str());
    return;
  }
  EventWaiter waiter;
  tamrel::IQKRealtimeASR* asr = MakeFront(&waiter);
  StartFront(asr);
  if (!waiter.WaitStarted(1)) {
    QKRealtimeASRDestroy(asr);
    state.SkipWithError("not started");
    return;
  }
  const std::vector<int16_t> tone = Tone16k(kPieceSamples * kPieces);
  std::vector<int64_t> ours;
  for (auto _ : state) {
    // Silence heartbeats may have gone out before the first piece.
    const size_t before = service.BinaryFrames(0, 0).size();
    const std::vector<int64_t> fed =
        Paced(kPieces, std::chrono::milliseconds(20), [&](int i) {
          asr->FeedPcmData(tone.data() + static_cast<size_t>(i) * kPieceSamples, kPieceSamples,
                           16000, 1);
        });
    const std::vector<tamrel::test::AsrPeerFrame> frames =
        service.BinaryFrames(0, before + kPieces / 2);
    // Frame k carries pieces 2k and 2k + 1.
    for (size_t piece = 0; piece < fed.size() && before + piece / 2 < frames.size(); ++piece)
      ours.push_back(frames[before + piece / 2].received_ns - fed[piece]);
  }
  asr->Stop();
  waiter.WaitStopped(1);
  QKRealtimeASRDestroy(asr);
  std::vector<int64_t> bare = BareClientLatencies(service, "bare", &error);
  if (ours.empty() || bare.empty()) {
    state.SkipWithError(ours.empty() ? "the service received no frame" : error.c_str());
    return;
  }
  state.counters["p50_ms"] = bench::CallTimePercentile(ours, 0.5) / 1e6;
  state.counters["p99_ms"] = bench::CallTimePercentile(ours, 0.99) / 1e6;
  state.counters["client_p50_ms"] = bench::CallTimePercentile(bare, 0.5) / 1e6;
  state.counters["client_p99_ms"] = bench::CallTimePercentile(bare, 0.99) / 1e6;
  state.counters["pieces"] = static_cast<double>(ours.size());
}

BENCHMARK(BM_AsrFeedToServiceReceipt)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AsrStopToStopped(benchmark::State& state) {
  LoopbackService service;
  std::string error;
  if (!service.Start("none", &error, /*answer_end=*/true)) {
    state.SkipWithError(error.c_str());
    return;
  }
  EventWaiter waiter;
  tamrel::IQKRealtimeASR* asr = MakeFront(&waiter);
  const std::vector<int16_t> tone = Tone16k(kPieceSamples * 5);
  std::vector<int64_t> stops;
  int rounds = 0;
  for (auto _ : state) {
    ++rounds;
    StartFront(asr);
    if (!waiter.WaitStarted(rounds)) {
      state.SkipWithError("not started");
      break;
    }
    for (size_t piece = 0; piece < 5; ++piece)
      asr->FeedPcmData(tone.data() + piece * kPieceSamples, kPieceSamples, 16000, 1);
    const int64_t stop = NowNs();
    asr->Stop();
    if (!waiter.WaitStopped(rounds)) {
      state.SkipWithError("not stopped");
      break;
    }
    stops.push_back(waiter.stopped_ns() - stop);
  }
  QKRealtimeASRDestroy(asr);
  state.counters["p50_ms"] = bench::CallTimePercentile(stops, 0.5) / 1e6;
  state.counters["p99_ms"] = bench::CallTimePercentile(stops, 0.99) / 1e6;
}

BENCHMARK(BM_AsrStopToStopped)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
