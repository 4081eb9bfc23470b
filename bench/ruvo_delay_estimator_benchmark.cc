// The delay estimators of the delay aligner, one call per 960-sample block
// at 48 kHz (the aligner's 20 ms frame), reported per 10 ms of audio. The
// GCC-PHAT call resamples both blocks to 16 kHz and runs two forward and one
// inverse 12288-point transform; the fingerprint call decimates both to
// 5536 Hz and fingerprints about 1.7 hops of each (256-point transforms). The
// fingerprint estimator exists to be the cheap one: the run ends with the
// GCC-PHAT / fingerprint ratio. There is no packaged peer for an estimator
// alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/ruvo_benchmark_support.h"
#include "src/delay/delay_estimator_afp.h"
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

// One estimator call per iteration over the looped signals.
template <typename Estimator, Estimator* (*kCreate)(void), void (*kFree)(Estimator*),
          int (*kProcess)(Estimator*, const int16_t*, const int16_t*, int, int, int),
          void (*kGetDelay)(const Estimator*, float*)>
void RunDelayEstimatorBench(benchmark::State& state) {
  const DelayBenchSignals s = MakeDelayBenchSignals();
  Estimator* h = kCreate();
  const size_t blocks = s.far.size() / kDelayBenchBlock;
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kProcess(h, s.far.data() + at * kDelayBenchBlock,
                                      s.near.data() + at * kDelayBenchBlock, kDelayBenchRate, 1,
                                      kDelayBenchBlock));
    at = (at + 1) % blocks;
  }
  float delay_ms = 0.0f;
  kGetDelay(h, &delay_ms);
  state.counters["delay_ms"] = delay_ms;
  kFree(h);
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

void BM_GccPhatDelayEstimator(benchmark::State& state) {
  RunDelayEstimatorBench<RuvoDelayEstimatorGccPhat, RuvoDelayEstimatorGccPhat_Create,
                         RuvoDelayEstimatorGccPhat_Free, RuvoDelayEstimatorGccPhat_Process,
                         RuvoDelayEstimatorGccPhat_GetDelay>(state);
}

void BM_AfpDelayEstimator(benchmark::State& state) {
  RunDelayEstimatorBench<RuvoDelayEstimatorAfp, RuvoDelayEstimatorAfp_Create,
                         RuvoDelayEstimatorAfp_Free, RuvoDelayEstimatorAfp_Process,
                         RuvoDelayEstimatorAfp_GetDelay>(state);
}

BENCHMARK(BM_GccPhatDelayEstimator)->Apply([](auto* b) { tamrel::bench::WithMinOfRepetitions(b); });
BENCHMARK(BM_AfpDelayEstimator)->Apply([](auto* b) { tamrel::bench::WithMinOfRepetitions(b); });

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double gccphat = reporter.Seconds("BM_GccPhatDelayEstimator");
  const double afp = reporter.Seconds("BM_AfpDelayEstimator");
  if (gccphat > 0 && afp > 0)
    std::printf("\nper 10 ms of audio: GCC-PHAT %.2f us, fingerprint %.2f us, "
                "GCC-PHAT/fingerprint %.1f\n",
                gccphat * 1e6 / 2, afp * 1e6 / 2, gccphat / afp);
  benchmark::Shutdown();
  return 0;
}
