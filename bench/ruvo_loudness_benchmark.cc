// The EBU R128 side of gain control on 48 kHz signals, each next to
// libebur128 (Debian 1.2.6) on the same signal in the same binary.
//
// Meter: one 20 ms frame of stereo pink noise per iteration into the meter,
// against libebur128 in its integrated mode; main prints both as times real
// time and their ratio. Gain control: one 20 ms frame of a speech-like
// signal with speech probability 1, as CPU per 10 ms of audio.
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/ruvo_benchmark_support.h"
#include "src/agc/agc_ebur128.h"
#include "src/agc/loudness_meter.h"
#include "testing/dsp/test_signals.h"

namespace {

constexpr int kLoudnessBenchRate = 48000;
constexpr size_t kLoudnessBenchFrame = kLoudnessBenchRate / 50;

// Ten seconds of interleaved stereo at -23 dBFS: pink noise or speech-like.
const std::vector<int16_t>& LoudnessBenchSignal(bool speech) {
  static auto* signals = new std::vector<std::vector<int16_t>>(2);
  std::vector<int16_t>& signal = (*signals)[speech ? 1 : 0];
  if (signal.empty()) {
    tamrel::test::SignalRandom random(1770);
    const size_t n = kLoudnessBenchRate * 10;
    const std::vector<float> mono =
        speech ? tamrel::test::SpeechLike(random, kLoudnessBenchRate, n, -23.0)
               : tamrel::test::PinkNoise(random, n, tamrel::test::DbfsToAmplitude(-23.0));
    signal = tamrel::test::ToS16(tamrel::test::StereoCopy(mono));
  }
  return signal;
}

// Hands `process` one 20 ms stereo frame per iteration, walking the signal.
template <typename Process>
void LoudnessBenchRun(benchmark::State& state, const std::vector<int16_t>& signal,
                      Process process) {
  std::vector<int16_t> frame(2 * kLoudnessBenchFrame);
  size_t at = 0;
  for (auto _ : state) {
    std::copy(signal.begin() + static_cast<ptrdiff_t>(at),
              signal.begin() + static_cast<ptrdiff_t>(at + frame.size()), frame.begin());
    process(frame.data());
    benchmark::DoNotOptimize(frame.data());
    at += frame.size();
    if (at + frame.size() > signal.size())
      at = 0;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

void BM_RuvoLoudnessMeter(benchmark::State& state) {
  RuvoLoudnessMeter* meter = RuvoLoudnessMeter_Create();
  LoudnessBenchRun(state, LoudnessBenchSignal(false), [&](const int16_t* pcm) {
    RuvoLoudnessMeter_AddFrames(meter, pcm, 2, static_cast<int>(kLoudnessBenchFrame));
  });
  float lufs = 0.0f;
  RuvoLoudnessMeter_GetIntegrated(meter, &lufs);
  benchmark::DoNotOptimize(lufs);
  RuvoLoudnessMeter_Free(meter);
}

void BM_Ebur128Integrated(benchmark::State& state) {
  ebur128_state* meter = ebur128_init(2, kLoudnessBenchRate, EBUR128_MODE_I);
  LoudnessBenchRun(state, LoudnessBenchSignal(false), [&](const int16_t* pcm) {
    ebur128_add_frames_short(meter, pcm, kLoudnessBenchFrame);
  });
  double lufs = 0.0;
  ebur128_loudness_global(meter, &lufs);
  benchmark::DoNotOptimize(lufs);
  ebur128_destroy(&meter);
}

void BM_RuvoAgcEbuR128(benchmark::State& state) {
  RuvoAgcEbuR128* agc = RuvoAgcEbuR128_Create();
  LoudnessBenchRun(state, LoudnessBenchSignal(true), [&](int16_t* pcm) {
    RuvoAgcEbuR128_SetSpeechProbability(agc, 1.0f);
    RuvoAgcEbuR128_Process(agc, pcm, kLoudnessBenchRate, 2, static_cast<int>(kLoudnessBenchFrame));
  });
  RuvoAgcEbuR128_Free(agc);
}

void WithLoudnessBenchRepetitions(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
}

BENCHMARK(BM_RuvoLoudnessMeter)->Apply(WithLoudnessBenchRepetitions);
BENCHMARK(BM_Ebur128Integrated)->Apply(WithLoudnessBenchRepetitions);
BENCHMARK(BM_RuvoAgcEbuR128)->Apply(WithLoudnessBenchRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Seconds("BM_RuvoLoudnessMeter");
  const double peer = reporter.Seconds("BM_Ebur128Integrated");
  if (ours > 0 && peer > 0) {
    printf(
        "\nloudness meter, 48 kHz stereo: ruvo %.0f times real time, libebur128 %.0f times "
        "real time, ruvo/libebur128 speed %.2f\n",
        0.02 / ours, 0.02 / peer, peer / ours);
  }
  const double agc = reporter.Seconds("BM_RuvoAgcEbuR128");
  if (agc > 0)
    printf("EBU R128 gain control, 48 kHz stereo: %.2f us per 10 ms\n", agc * 0.5e6);
  benchmark::Shutdown();
  return 0;
}
