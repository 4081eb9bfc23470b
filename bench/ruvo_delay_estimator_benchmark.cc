// The delay estimators of the delay aligner, one call per 960-sample block
// at 48 kHz (the aligner's 20 ms frame), reported per 10 ms of audio. The
// GCC-PHAT call resamples both blocks to 16 kHz and runs two forward and one
// inverse 12288-point transform. There is no packaged peer for an estimator
// alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/ruvo_benchmark_support.h"
#include "src/delay/delay_estimator_gccphat.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kDelayBenchRate = 48000;
constexpr int kDelayBenchBlock = 960;

// Four seconds of a speech-like far end and its echo 100 ms later.
struct DelayBenchSignals {
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};

DelayBenchSignals MakeDelayBenchSignals() {
  tamrel::test::SignalRandom random(5);
  const size_t n = static_cast<size_t>(kDelayBenchRate * 4);
  const std::vector<float> far = tamrel::test::SpeechLike(random, kDelayBenchRate, n, -20.0);
  std::vector<float> near(n, 0.0f);
  for (size_t i = 4800; i < n; ++i)
    near[i] = 0.5f * far[i - 4800];
  return {tamrel::test::ToS16(far), tamrel::test::ToS16(near)};
}

void BM_GccPhatDelayEstimator(benchmark::State& state) {
  const DelayBenchSignals s = MakeDelayBenchSignals();
  RuvoDelayEstimatorGccPhat* h = RuvoDelayEstimatorGccPhat_Create();
  const size_t blocks = s.far.size() / kDelayBenchBlock;
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RuvoDelayEstimatorGccPhat_Process(
        h, s.far.data() + at * kDelayBenchBlock, s.near.data() + at * kDelayBenchBlock,
        kDelayBenchRate, 1, kDelayBenchBlock));
    at = (at + 1) % blocks;
  }
  float delay_ms = 0.0f;
  RuvoDelayEstimatorGccPhat_GetDelay(h, &delay_ms);
  state.counters["delay_ms"] = delay_ms;
  RuvoDelayEstimatorGccPhat_Free(h);
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

BENCHMARK(BM_GccPhatDelayEstimator)->Apply([](auto* b) { tamrel::bench::WithMinOfRepetitions(b); });

}  // namespace
