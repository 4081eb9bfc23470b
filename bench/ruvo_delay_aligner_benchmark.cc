// The delay aligner per 20 ms frame at 48 kHz mono: one far push and one
// RuvoDelayAligner_Process, with each estimator, reported per 10 ms of
// audio. The near end is the far end's echo 100 ms later, so the aligner
// estimates, compensates and fetches a delayed reference as in a call. There
// is no packaged peer for the aligner.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/ruvo_benchmark_support.h"
#include "src/delay/delay_aligner.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kAlignerBenchRate = 48000;
constexpr int kAlignerBenchFrame = 960;

void RunAlignerBench(benchmark::State& state, int low_power) {
  tamrel::test::SignalRandom random(5);
  const size_t n = static_cast<size_t>(kAlignerBenchRate * 4);
  const std::vector<float> far = tamrel::test::SpeechLike(random, kAlignerBenchRate, n, -20.0);
  std::vector<float> near(n, 0.0f);
  for (size_t i = 4800; i < n; ++i)
    near[i] = 0.5f * far[i - 4800];
  const std::vector<int16_t> far16 = tamrel::test::ToS16(far);
  const std::vector<int16_t> near16 = tamrel::test::ToS16(near);
  RuvoDelayAligner* h = RuvoDelayAligner_Create(kAlignerBenchRate, 1, low_power);
  std::vector<int16_t> out(kAlignerBenchFrame);
  const size_t frames = n / kAlignerBenchFrame;
  size_t at = 0;
  int rate = 0, channels = 0, samples = 0;
  for (auto _ : state) {
    RuvoDelayAligner_PushFarend(h, far16.data() + at * kAlignerBenchFrame, kAlignerBenchRate, 1,
                                kAlignerBenchFrame);
    RuvoDelayAligner_Process(h, near16.data() + at * kAlignerBenchFrame, kAlignerBenchRate, 1,
                             kAlignerBenchFrame, out.data(), &rate, &channels, &samples);
    benchmark::DoNotOptimize(out.data());
    at = (at + 1) % frames;
  }
  float delay_ms = 0.0f;
  RuvoDelayAligner_GetDelay(h, &delay_ms);
  state.counters["delay_ms"] = delay_ms;
  RuvoDelayAligner_Free(h);
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

void BM_RuvoDelayAligner_GccPhat(benchmark::State& state) { RunAlignerBench(state, 0); }
void BM_RuvoDelayAligner_Fingerprint(benchmark::State& state) { RunAlignerBench(state, 1); }

BENCHMARK(BM_RuvoDelayAligner_GccPhat)->Apply([](auto* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_RuvoDelayAligner_Fingerprint)->Apply([](auto* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double gccphat = reporter.Seconds("BM_RuvoDelayAligner_GccPhat");
  const double fingerprint = reporter.Seconds("BM_RuvoDelayAligner_Fingerprint");
  if (gccphat > 0 && fingerprint > 0)
    std::printf("\nper 10 ms of audio: with GCC-PHAT %.2f us, with fingerprints %.2f us\n",
                gccphat * 1e6 / 2, fingerprint * 1e6 / 2);
  benchmark::Shutdown();
  return 0;
}
