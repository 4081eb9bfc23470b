// The class-based processor's own cost per frame: rounds of its Process on
// 20 ms frames of a speech-like signal at 16 kHz mono, against the library
// call alone on a handle configured the same way (echo cancellation 60,
// noise suppression 60, gain control 100), in alternating rounds. "ratio" is
// the wrapper's time over the library's; "wrapper_share" is the part of the
// library's cost the wrapper adds (ratio - 1). A second benchmark times the
// library requests the wrapper makes per frame on their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/peer_comparison.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/ruvo_audio_enhance.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kWrapperBenchRate = 16000;
constexpr int kWrapperBenchFrame = kWrapperBenchRate / 50;
constexpr int kWrapperBenchFramesPerRound = 50;

const std::vector<int16_t>& WrapperBenchSpeech() {
  static const auto* speech = [] {
    tamrel::test::SignalRandom random(2031);
    return new std::vector<int16_t>(tamrel::test::ToS16(tamrel::test::SpeechLike(
        random, kWrapperBenchRate, static_cast<size_t>(kWrapperBenchRate) * 4, -30.0)));
  }();
  return *speech;
}

// The gain control's gain that the last processor left behind; the next
// one starts from it.
float g_wrapper_bench_last_gain_db = 0.0f;

// What the wrapper sends at creation (the delay seed of a process without an
// estimate, the classic speech detector) and for those levels.
RuvoAudioEnhance* CreateWrapperBenchPeerHandle() {
  RuvoAudioEnhance* handle = RuvoAudioEnhance_Create(0, 1, 0);
  const RuvoDelayConfig delay = {0.0f, -1.0f};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_DELAY, &delay);
  const RuvoAivadConfig aivad = {0, 0, nullptr, nullptr};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AIVAD, &aivad);
  RuvoAecConfig aec = {};
  aec.aec_enable = 1;
  aec.aec_nlp_level = 1;
  aec.soundcard_mode = -1;
  aec.convergence_mute_enable = 1;
  aec.model_file_path = "";
  aec.proto_file_path = "";
  aec.aiec_version = 2;
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AEC, &aec);
  const RuvoAnsConfig ans = {2, -1, "", "", -1.0f, 0};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_ANS, &ans);
  const RuvoAgcConfig agc = {1, 0, g_wrapper_bench_last_gain_db};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AGC, &agc);
  const RuvoMonoCoreConfig core = {0};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_MONO_CORE, &core);
  return handle;
}

void BM_RuvoProcessorOwnCost(benchmark::State& state) {
  SetRuvoWrapperLogCallback(nullptr);
  RuvoProcessor* processor = CreateRuvoProcessorInstance(false, 1, false, nullptr);
  processor->SetAecLevel(60);
  processor->SetAnsLevel(60);
  processor->SetAgcLevel(100);
  RuvoAudioEnhance* handle = CreateWrapperBenchPeerHandle();

  const std::vector<int16_t>& speech = WrapperBenchSpeech();
  const size_t frames = speech.size() / kWrapperBenchFrame;
  std::vector<int16_t> ours_pcm(kWrapperBenchFrame);
  std::vector<int16_t> peer_pcm(kWrapperBenchFrame);
  size_t ours_at = 0;
  size_t peer_at = 0;
  const auto run = [&](size_t& at, std::vector<int16_t>& pcm, auto&& process) {
    for (int i = 0; i < kWrapperBenchFramesPerRound; ++i) {
      const int16_t* from = speech.data() + (at % frames) * kWrapperBenchFrame;
      std::copy(from, from + kWrapperBenchFrame, pcm.begin());
      process(pcm.data());
      benchmark::DoNotOptimize(pcm.data());
      ++at;
    }
  };
  // Both do the same work: frame by frame, the same output.
  for (int i = 0; i < kWrapperBenchFramesPerRound; ++i) {
    const int16_t* from = speech.data() + (ours_at++ % frames) * kWrapperBenchFrame;
    std::copy(from, from + kWrapperBenchFrame, ours_pcm.begin());
    std::copy(from, from + kWrapperBenchFrame, peer_pcm.begin());
    processor->Process(ours_pcm.data(), kWrapperBenchRate, 1, kWrapperBenchFrame, 1);
    RuvoAudioEnhance_Process(handle, peer_pcm.data(), kWrapperBenchRate, 1, kWrapperBenchFrame);
    if (ours_pcm != peer_pcm) {
      state.SkipWithError("the peer handle does not process as the wrapper's");
      break;
    }
  }
  peer_at = ours_at;
  tamrel::bench::PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          run(ours_at, ours_pcm, [&](int16_t* pcm) {
            processor->Process(pcm, kWrapperBenchRate, 1, kWrapperBenchFrame, 1);
          });
        },
        [&] {
          run(peer_at, peer_pcm, [&](int16_t* pcm) {
            RuvoAudioEnhance_Process(handle, pcm, kWrapperBenchRate, 1, kWrapperBenchFrame);
          });
        });
  }
  comparison.Report(state, kWrapperBenchFramesPerRound);
  state.counters["wrapper_share"] = state.counters["ratio"] - 1.0;
  RuvoAudioEnhance_Free(handle);
  g_wrapper_bench_last_gain_db = processor->GetStatus().agc_gain_db;
  DestroyRuvoProcessorInstance(processor);
}
BENCHMARK(BM_RuvoProcessorOwnCost)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::Repeated(b);
});

// The requests the wrapper must make per frame (the core selection, the
// status and the delay read-back) against the library call itself, on the
// same handle; "ratio" is their share of the library's cost.
void BM_RuvoProcessorFrameRequests(benchmark::State& state) {
  RuvoAudioEnhance* handle = CreateWrapperBenchPeerHandle();
  const std::vector<int16_t>& speech = WrapperBenchSpeech();
  const size_t frames = speech.size() / kWrapperBenchFrame;
  std::vector<int16_t> pcm(kWrapperBenchFrame);
  size_t at = 0;
  const auto process = [&] {
    for (int i = 0; i < kWrapperBenchFramesPerRound; ++i) {
      const int16_t* from = speech.data() + (at++ % frames) * kWrapperBenchFrame;
      std::copy(from, from + kWrapperBenchFrame, pcm.begin());
      RuvoAudioEnhance_Process(handle, pcm.data(), kWrapperBenchRate, 1, kWrapperBenchFrame);
      benchmark::DoNotOptimize(pcm.data());
    }
  };
  process();
  const auto status = std::make_unique<RuvoEnhanceStatus>();
  tamrel::bench::PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (int i = 0; i < kWrapperBenchFramesPerRound; ++i) {
            const RuvoMonoCoreConfig core = {0};
            RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_MONO_CORE, &core);
            RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_STATUS, status.get());
            RuvoDelayConfig delay = {0.0f, 0.0f};
            RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_DELAY, &delay);
            benchmark::DoNotOptimize(status->noise_level);
            benchmark::DoNotOptimize(delay);
          }
        },
        process);
  }
  comparison.Report(state, kWrapperBenchFramesPerRound);
  RuvoAudioEnhance_Free(handle);
}
BENCHMARK(BM_RuvoProcessorFrameRequests)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::Repeated(b);
});

}  // namespace
