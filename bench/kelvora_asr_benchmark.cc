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
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <speex/speex_resampler.h>

#include "bench/call_time_percentile.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/waitable_event.h"
#include "sdk/hyx/ptt/websockets/websockets_client_interface.h"
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"
#include "tamrel_base/main_queue.h"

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

}  // namespace
