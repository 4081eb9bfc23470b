// The linear echo filters per 10 ms of audio on an echo of speech (20 ms
// bulk delay, 40 ms tail), at 16 and 32 kHz (type 1 in blocks of 80 or 160,
// types 0 and 2 in blocks of 64 or 128), next to SpeexDSP's echo canceller
// (itself a two-path filter) with a 100 ms tail on the same signals in 10 ms
// frames. Counters: CPU per 10 ms of audio and the
// real-time factor; after the runs, the ratios to SpeexDSP (goal ≤ 1).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/aecns/linear_filter_amdf.h"
#include "src/aecns/linear_filter_mdf.h"
#include "src/aecns/linear_filter_two_path.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/reference_speex_echo.h"
#include "testing/dsp/test_signals.h"

namespace {

// Four seconds of audio per rate, which the timed loops replay.
constexpr double kLinearBenchSeconds = 4.0;

// Holds each signal both as 16-bit samples for SpeexDSP and as floats for the library's filters.
struct LinearBenchSignals {
  std::vector<float> near, far;
  std::vector<int16_t> near16, far16;
};

// Both rates are built on the first call and never freed, so the returned references last for the
// whole run. Any rate other than 16000 gets the 32 kHz signals.
const LinearBenchSignals& LinearBenchSpeech(int rate) {
  auto make = [](int r) {
    tamrel::test::EchoScenarioOptions o;
    o.rate = r;
    o.seconds = kLinearBenchSeconds;
    o.far = tamrel::test::EchoFarKind::kSpeechLike;
    o.near_noise = true;
    // Low-level noise at -70 dBFS is added to the near end, on top of the echo of the speech-like
    // far end.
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

// Runs `process` over 10 ms per iteration in blocks of rate / blocks_per_10ms.
template <typename Filter, int (*kProcess)(Filter*, const float*, const float*, float*, float*,
                                           int)>
void LinearBenchRun(benchmark::State& state, Filter* filter, int rate, int blocks_per_10ms) {
  // A frame is 10 ms, so 160 samples at 16 kHz and 320 at 32 kHz. Every caller passes 2 blocks,
  // giving blocks of 80 or 160 samples.
  const int frame = rate / 100;
  const int block = frame / blocks_per_10ms;
  const LinearBenchSignals& s = LinearBenchSpeech(rate);
  // Only whole frames count, so 4 s at 16 kHz gives 400 frames.
  const size_t frames = s.near.size() / frame;
  std::vector<float> error(frame), echo(frame);
  size_t f = 0;
  for (auto _ : state) {
    const size_t at = f * frame;
    // Each block writes its error and echo estimate at the same offset within the frame that it
    // reads from.
    for (int b = 0; b < frame; b += block)
      kProcess(filter, &s.near[at + b], &s.far[at + b], &error[b], &echo[b], block);
    benchmark::DoNotOptimize(error.data());
    // Wrapping back to the first frame keeps the filter's adapted state, so later passes run on an
    // already converged filter.
    f = (f + 1) % frames;
  }
  // Each iteration is 10 ms of audio, unlike the 20 ms frames of the other benchmarks.
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

void BM_RuvoLinearFilterAmdf(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // The argument rate / 200 equals the block size that LinearBenchRun uses: 80 at 16 kHz, 160 at
  // 32 kHz.
  RuvoLinearFilterAmdf* filter = RuvoLinearFilterAmdf_Create(rate / 200);
  LinearBenchRun<RuvoLinearFilterAmdf, RuvoLinearFilterAmdf_Process>(state, filter, rate, 2);
  RuvoLinearFilterAmdf_Free(filter);
}

void BM_RuvoLinearFilterMdf(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  RuvoLinearFilterMdf* filter = RuvoLinearFilterMdf_Create(rate / 250, rate);
  LinearBenchRun<RuvoLinearFilterMdf, RuvoLinearFilterMdf_Process>(state, filter, rate, 2);
  RuvoLinearFilterMdf_Free(filter);
}

void BM_RuvoLinearFilterTwoPath(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  RuvoLinearFilterTwoPath* filter = RuvoLinearFilterTwoPath_Create(rate / 250, rate);
  LinearBenchRun<RuvoLinearFilterTwoPath, RuvoLinearFilterTwoPath_Process>(state, filter, rate,
                                                                          2);
  RuvoLinearFilterTwoPath_Free(filter);
}

void BM_SpeexEchoCanceller(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  const LinearBenchSignals& s = LinearBenchSpeech(rate);
  const size_t frames = s.near16.size() / frame;
  // The runner is built for each benchmark run with a 100 ms tail and is released when it goes out
  // of scope.
  tamrel::test::SpeexEchoRunner speex(rate, 100);
  std::vector<int16_t> out(frame);
  size_t f = 0;
  for (auto _ : state) {
    // SpeexDSP is given whole 10 ms frames of the same 16-bit samples that the float filters
    // received as converted values.
    speex.ProcessFrame(&s.near16[f * frame], &s.far16[f * frame], out.data());
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % frames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

// An Arg of 16000 or 32000 names the run "/16000" or "/32000", which main looks up.
BENCHMARK(BM_RuvoLinearFilterAmdf)->Arg(16000)->Arg(32000)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_RuvoLinearFilterMdf)->Arg(16000)->Arg(32000)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_RuvoLinearFilterTwoPath)->Arg(16000)->Arg(32000)->Apply([](benchmark::internal::Benchmark* b) {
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
    const std::string arg = std::string("/").append(std::to_string(rate));
    const double speex = reporter.Seconds("BM_SpeexEchoCanceller" + arg);
    // Without a SpeexDSP time there is nothing to compare with, so that rate prints no line.
    if (speex <= 0)
      continue;
    std::printf("per 10 ms at %d Hz: SpeexDSP %.2f us", rate, speex * 1e6);
    // The array index is the printed type number: 0 is Mdf, 1 is Amdf and 2 is TwoPath, which
    // differs from the registration order.
    const char* names[3] = {"BM_RuvoLinearFilterMdf", "BM_RuvoLinearFilterAmdf",
                            "BM_RuvoLinearFilterTwoPath"};
    for (int type = 0; type < 3; ++type) {
      const double ours = reporter.Seconds(std::string(names[type]) + arg);
      if (ours > 0)
        std::printf("; type %d %.2f us, ratio %.2f", type, ours * 1e6, ours / speex);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
