// The denoise player's stage on the playout thread: one data request of the
// denoised track for 20 ms at 48 kHz stereo (read the raw track, process,
// write), with a suppressor of fixed gain and with the speech services' real
// one, beside that real suppressor's Process called directly on the same
// frames (the peer). The real one runs its classic suppressor: the model
// request goes to a fake HTTP service that answers every request with 404.
// Counters "p50_us" and "p99_us" per call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_track.h"
#include "bench/call_time_percentile.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"
#include "sdk/kelvora/denoise/test/offline_denoise_models.h"
#include "sdk/kelvora/denoise_player/denoise_stage.h"
#include "sdk/kelvora/denoise_player/fixed_gain_processor.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace {

using tamrel::kelvora::player::DenoiseFrameProcessor;
using tamrel::kelvora::player::DenoiseStage;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = kRate / 50 * kChannels;
constexpr int kFrames = 500;

// 10 s of speech-like audio in 20 ms frames.
const std::vector<std::vector<int16_t>>& Frames() {
  static const auto* frames = [] {
    tamrel::test::SignalRandom random(7);
    const std::vector<int16_t> pcm = tamrel::test::ToS16(tamrel::test::StereoCopy(
        tamrel::test::SpeechLike(random, kRate, static_cast<size_t>(kRate / 50 * kFrames),
                                 -20.0)));
    auto* result = new std::vector<std::vector<int16_t>>();
    for (int i = 0; i < kFrames; ++i) {
      result->emplace_back(pcm.begin() + i * kFrameSamples,
                           pcm.begin() + (i + 1) * kFrameSamples);
    }
    return result;
  }();
  return *frames;
}

std::shared_ptr<tamrel::audio::AudioFrame> MakeFrame(const std::vector<int16_t>& pcm) {
  auto frame = std::make_shared<tamrel::audio::AudioFrame>(pcm.size() * 2, kRate, kChannels);
  frame->SetData(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2);
  return frame;
}

// The real processor's model downloads all fail, on a virtual-time queue.
struct OfflineModels {
  tamrel::QKDenoiseProcessorOptions ProcessorOptions() { return models.ProcessorOptions(); }
  void Settle() {
    runner.RunUntilIdle();
    models.AnswerAll();
    runner.RunUntilIdle();
  }

  base::test::VirtualTimeTaskRunner runner;
  tamrel::test::OfflineDenoiseModels models{
      std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner)};
};

void Report(benchmark::State& state, std::vector<int64_t>& ns) {
  state.counters["p50_us"] = bench::CallTimePercentile(ns, 0.50) / 1000.0;
  state.counters["p99_us"] = bench::CallTimePercentile(ns, 0.99) / 1000.0;
}

void RunStage(benchmark::State& state, std::unique_ptr<DenoiseFrameProcessor> processor,
              OfflineModels* models) {
  auto raw = tamrel::audio::CreateAudioTrack(tamrel::audio::kBgmSourcePlayout, "raw");
  auto denoised = tamrel::audio::CreateAudioTrack(tamrel::audio::kBgmSourcePlayout, "denoised");
  auto stage = std::make_shared<DenoiseStage>(std::move(processor));
  stage->SetStrategy(1);
  stage->SetEnabled(true);
  stage->SetRawTrack(raw);
  stage->SetDenoisedTrack(denoised->AsTrackWriter());
  std::vector<int64_t> ns;
  size_t at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    raw->WriteFrame(MakeFrame(Frames()[at++ % Frames().size()]));
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    stage->OnTrackDataRequested("denoised", 20);
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - begin)
                     .count());
    state.PauseTiming();
    benchmark::DoNotOptimize(denoised->ReadFrame(20));
    if (models)
      models->Settle();
    state.ResumeTiming();
  }
  Report(state, ns);
}

void BM_StageRequestFixedGain(benchmark::State& state) {
  RunStage(state, std::make_unique<tamrel::kelvora::player::FixedGainProcessor>(0.5), nullptr);
}

void BM_StageRequestQKProcessor(benchmark::State& state) {
  OfflineModels models;
  RunStage(state,
           std::make_unique<tamrel::kelvora::player::QKDenoiseFrameProcessor>(
               models.ProcessorOptions()),
           &models);
}

// The peer: the same processor's Process on the same frames, nothing around.
void BM_QKProcessorDirect(benchmark::State& state) {
  OfflineModels models;
  tamrel::QKDenoiseProcessor processor(models.ProcessorOptions());
  processor.SetStrategy(1, kRate, kChannels);
  std::vector<int64_t> ns;
  size_t at = 0;
  std::vector<int16_t> pcm;
  for (auto _ : state) {
    state.PauseTiming();
    pcm = Frames()[at++ % Frames().size()];
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    processor.Process(pcm.data(), kRate, kChannels, kRate / 50);
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - begin)
                     .count());
    state.PauseTiming();
    models.Settle();
    state.ResumeTiming();
  }
  Report(state, ns);
}

BENCHMARK(BM_StageRequestFixedGain)->Iterations(3000);
BENCHMARK(BM_StageRequestQKProcessor)->Iterations(3000);
BENCHMARK(BM_QKProcessorDirect)->Iterations(3000);

}  // namespace
