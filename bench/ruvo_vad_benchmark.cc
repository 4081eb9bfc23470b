// The sub-band energy detector core per 10 ms frame of 16 kHz speech-like
// signal, next to the published fixed-point detector that WebRTC
// audio-processing 0.3 exports, on the same frames; and the classic
// detector per 10 ms chunk, averaged over whole 30 ms blocks. Counters: CPU
// per 10 ms of audio and the real-time factor; after the runs, the ratio of
// the two cores.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/vad/ruvo_subband_vad.h"
#include "src/vad/ruvo_vad.h"
#include "testing/dsp/reference_vad.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kVadBenchFrame = 160;
constexpr int kVadBenchFrames = 600;  // 6 s, a multiple of three chunks

const std::vector<int16_t>& VadBenchSpeech() {
  static const auto* speech = [] {
    tamrel::test::SignalRandom random(17);
    const std::vector<float> s =
        tamrel::test::SpeechLike(random, 16000, kVadBenchFrame * kVadBenchFrames, -26);
    tamrel::test::SignalRandom noise_random(18);
    const std::vector<float> noise =
        tamrel::test::PinkNoise(noise_random, s.size(), 1000.0);
    return new std::vector<int16_t>(tamrel::test::ToS16(tamrel::test::MixAtSnr(s, noise, 15.0)));
  }();
  return *speech;
}

void BM_RuvoSubbandVad(benchmark::State& state) {
  RuvoSubbandVad* vad = RuvoSubbandVad_Create(3);
  const std::vector<int16_t>& pcm = VadBenchSpeech();
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RuvoSubbandVad_Process(vad, &pcm[frame * kVadBenchFrame], 16000, kVadBenchFrame));
    frame = (frame + 1) % kVadBenchFrames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.01);
  RuvoSubbandVad_Free(vad);
}

void BM_ReferenceSubbandVad(benchmark::State& state) {
  VadInst* vad = WebRtcVad_Create();
  WebRtcVad_Init(vad);
  WebRtcVad_set_mode(vad, 3);
  const std::vector<int16_t>& pcm = VadBenchSpeech();
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        WebRtcVad_Process(vad, 16000, &pcm[frame * kVadBenchFrame], kVadBenchFrame));
    frame = (frame + 1) % kVadBenchFrames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.01);
  WebRtcVad_Free(vad);
}

// One iteration is a whole block of three chunks, so the cost of the call
// that completes a block is spread over its 30 ms.
void BM_RuvoVadProcess(benchmark::State& state) {
  RuvoVad* vad = RuvoVad_Create(1);
  const std::vector<int16_t>& pcm = VadBenchSpeech();
  int frame = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k)
      benchmark::DoNotOptimize(
          RuvoVad_Process(vad, &pcm[(frame + k) * kVadBenchFrame], 16000, 1, kVadBenchFrame));
    frame = (frame + 3) % kVadBenchFrames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.03);
  RuvoVad_Free(vad);
}

BENCHMARK(BM_RuvoSubbandVad)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_ReferenceSubbandVad)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_RuvoVadProcess)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Seconds("BM_RuvoSubbandVad");
  const double reference = reporter.Seconds("BM_ReferenceSubbandVad");
  const double classic = reporter.Seconds("BM_RuvoVadProcess");
  if (ours > 0 && reference > 0)
    std::printf("\nsub-band core per 10 ms frame: ruvo %.3f us, reference %.3f us, "
                "reference/ruvo %.2f\n",
                ours * 1e6, reference * 1e6, reference / ours);
  if (classic > 0)
    std::printf("classic detector per 10 ms chunk: %.2f us\n", classic * 1e6 / 3);
  benchmark::Shutdown();
  return 0;
}
