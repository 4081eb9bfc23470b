// The linear echo filters per 10 ms of audio on an echo of speech (20 ms
// bulk delay, 40 ms tail), at 16 kHz (blocks of 80) and 32 kHz (blocks of
// 160), next to SpeexDSP's echo canceller with a 100 ms tail on the same
// signals in 10 ms frames. Counters: CPU per 10 ms of audio and the
// real-time factor; after the runs, the ratios to SpeexDSP (goal ≤ 1).
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/aecns/linear_filter_amdf.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/reference_speex_echo.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr double kLinearBenchSeconds = 4.0;

struct LinearBenchSignals {
  std::vector<float> near, far;
  std::vector<int16_t> near16, far16;
};

const LinearBenchSignals& LinearBenchSpeech(int rate) {
  auto make = [](int r) {
    tamrel::test::EchoScenarioOptions o;
    o.rate = r;
    o.seconds = kLinearBenchSeconds;
    o.far = tamrel::test::EchoFarKind::kSpeechLike;
    o.near_noise = true;
    o.near_noise_dbfs = -70.0;
    tamrel::test::EchoScenario s = tamrel::test::MakeEchoScenario(o);
    auto* signals = new LinearBenchSignals;
    signals->near16 = tamrel::test::ToS16(s.near);
    signals->far16 = tamrel::test::ToS16(s.far);
    // The filters see the same 16-bit samples as SpeexDSP.
    signals->near = tamrel::test::ToFloat(signals->near16);
    signals->far = tamrel::test::ToFloat(signals->far16);
    return signals;
  };
  static const LinearBenchSignals* s16 = make(16000);
  static const LinearBenchSignals* s32 = make(32000);
  return rate == 16000 ? *s16 : *s32;
}

void BM_RuvoLinearFilterAmdf(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int block = rate / 200;
  const int frame = rate / 100;
  const LinearBenchSignals& s = LinearBenchSpeech(rate);
  const size_t frames = s.near.size() / frame;
  RuvoLinearFilterAmdf* filter = RuvoLinearFilterAmdf_Create(block);
  std::vector<float> error(frame), echo(frame);
  size_t f = 0;
  for (auto _ : state) {
    const size_t at = f * frame;
    for (int b = 0; b < frame; b += block) {
      RuvoLinearFilterAmdf_Process(filter, &s.near[at + b], &s.far[at + b], &error[b], &echo[b],
                                   block);
    }
    benchmark::DoNotOptimize(error.data());
    f = (f + 1) % frames;
  }
  RuvoLinearFilterAmdf_Free(filter);
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

void BM_SpeexEchoCanceller(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  const LinearBenchSignals& s = LinearBenchSpeech(rate);
  const size_t frames = s.near16.size() / frame;
  tamrel::test::SpeexEchoRunner speex(rate, 100);
  std::vector<int16_t> out(frame);
  size_t f = 0;
  for (auto _ : state) {
    speex.ProcessFrame(&s.near16[f * frame], &s.far16[f * frame], out.data());
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % frames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

BENCHMARK(BM_RuvoLinearFilterAmdf)->Arg(16000)->Arg(32000)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_SpeexEchoCanceller)->Arg(16000)->Arg(32000)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (int rate : {16000, 32000}) {
    const std::string arg = "/" + std::to_string(rate);
    const double speex = reporter.Seconds("BM_SpeexEchoCanceller" + arg);
    const double amdf = reporter.Seconds("BM_RuvoLinearFilterAmdf" + arg);
    if (speex > 0 && amdf > 0) {
      std::printf("per 10 ms at %d Hz: SpeexDSP %.2f us; type 1 %.2f us, ratio %.2f\n", rate,
                  speex * 1e6, amdf * 1e6, amdf / speex);
    }
  }
  benchmark::Shutdown();
  return 0;
}
