// One 30 ms block of 16 kHz speech through the pre-filter bank and the pitch
// analysis, next to the published estimator that WebRTC audio-processing
// 0.3 exports, on the same blocks. Counters: CPU per 10 ms of audio and the
// real-time factor; after the runs, the ratio of the two.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/vad/ruvo_pitch_analysis.h"
#include "src/vad/ruvo_pre_filter_bank.h"
#include "testing/dsp/reference_pitch_analysis.h"
#include "testing/dsp/test_signals.h"

namespace {

// Samples handed to the filter bank per iteration; the speech holds 100 such blocks.
constexpr int kBenchBlock = RUVO_PRE_FILTER_BANK_BLOCK;
constexpr int kBenchBlocks = 100;

// Built once on first use, with a fixed seed, so both benchmarks read identical samples; the
// vector is never freed, so it stays valid for every run.
const std::vector<float>& PitchBenchSpeech() {
  static const auto* speech = [] {
    tamrel::test::SignalRandom random(7);
    return new std::vector<float>(
        tamrel::test::SpeechLike(random, 16000, kBenchBlock * kBenchBlocks, -24));
  }();
  return *speech;
}

// Bank and analysis state carry over between iterations, so blocks go through in order with
// continuous history; after block 99 it wraps to block 0, joining the end of the speech to its
// start.
void BM_RuvoPitchAnalysis(benchmark::State& state) {
  RuvoPreFilterBank bank;
  RuvoPitchAnalysis analysis;
  RuvoPreFilterBank_Init(&bank);
  RuvoPitchAnalysis_Init(&analysis);
  const std::vector<float>& speech = PitchBenchSpeech();
  int block = 0;
  for (auto _ : state) {
    // Only the gains are kept live with DoNotOptimize; the other outputs are scratch arrays
    // rewritten every iteration.
    float lower[240], upper[240];
    double lower_la[240], upper_la[240], out[264], lags[4], gains[4];
    RuvoPreFilterBank_SplitAndFilter(&bank, &speech[block * kBenchBlock], lower, upper, lower_la,
                                     upper_la);
    RuvoPitchAnalysis_Process(&analysis, lower_la, out, lags, gains);
    benchmark::DoNotOptimize(gains);
    block = (block + 1) % kBenchBlocks;
  }
  // Each iteration stands for 0.03 s of audio, the 30 ms block.
  tamrel::bench::SetAudioCostCounters(state, 0.03);
}

void BM_ReferencePitchAnalysis(benchmark::State& state) {
  IsacPreFilterBankState bank;
  IsacPitchAnalysisState analysis;
  WebRtcIsac_InitPreFilterbank(&bank);
  WebRtcIsac_InitPitchAnalysis(&analysis);
  // A local copy of the same samples, made before timing starts, so it adds nothing to the timed
  // iterations.
  std::vector<float> speech = PitchBenchSpeech();
  int block = 0;
  for (auto _ : state) {
    float lower[240], upper[240];
    double lower_la[240], upper_la[240], out[264], lags[4], gains[4];
    WebRtcIsac_SplitAndFilterFloat(&speech[block * kBenchBlock], lower, upper, lower_la, upper_la,
                                   &bank);
    WebRtcIsac_PitchAnalysis(lower_la, out, &analysis, lags, gains);
    benchmark::DoNotOptimize(gains);
    block = (block + 1) % kBenchBlocks;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.03);
}

BENCHMARK(BM_RuvoPitchAnalysis)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_ReferencePitchAnalysis)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Seconds("BM_RuvoPitchAnalysis");
  const double reference = reporter.Seconds("BM_ReferencePitchAnalysis");
  // Both times are per 30 ms block; the line is printed only when both are positive, and a ratio
  // above 1 means ruvo took less time.
  if (ours > 0 && reference > 0)
    std::printf("\nper 30 ms block: ruvo %.2f us, reference %.2f us, reference/ruvo %.2f\n",
                ours * 1e6, reference * 1e6, reference / ours);
  benchmark::Shutdown();
  return 0;
}
