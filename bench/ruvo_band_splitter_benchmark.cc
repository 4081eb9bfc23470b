// Split plus merge of 20 ms frames of speech: at 32 kHz (two bands) next to
// the published QMF bank that WebRTC audio-processing 0.3 exports, on the
// same frames, and at 48 kHz (three bands). Counters: CPU per 10 ms of audio
// and the real-time factor; after the runs, the ratio at 32 kHz.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ruvo_benchmark_support.h"
#include "src/common/ruvo_band_splitter.h"
#include "testing/dsp/reference_qmf.h"
#include "testing/dsp/test_signals.h"

namespace {

// Fifty 20 ms frames make one second of speech, which the timed loops replay from the start once
// they reach the end.
constexpr int kSplitBenchFrames = 50;

// Both signals are built on the first call, whatever the rate, and are never freed, so the
// returned reference stays valid for the whole run; any rate other than 32000 gets the 48 kHz
// signal.
const std::vector<int16_t>& SplitBenchSpeech(int rate) {
  static const auto* speech32 = [] {
    tamrel::test::SignalRandom random(32);
    return new std::vector<int16_t>(tamrel::test::ToS16(
        tamrel::test::SpeechLike(random, 32000, 640 * kSplitBenchFrames, -20)));
  }();
  static const auto* speech48 = [] {
    tamrel::test::SignalRandom random(48);
    return new std::vector<int16_t>(tamrel::test::ToS16(
        tamrel::test::SpeechLike(random, 48000, 960 * kSplitBenchFrames, -20)));
  }();
  return rate == 32000 ? *speech32 : *speech48;
}

void BM_RuvoBandSplitter(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // One frame is 20 ms of audio, so 640 samples at 32 kHz and 960 at 48 kHz.
  const int frame = rate / 50;
  const std::vector<int16_t>& speech = SplitBenchSpeech(rate);
  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(320);
  // Sized to the 960 samples of a 48 kHz frame, the larger of the two rates.
  std::vector<int16_t> bands(960);
  std::vector<int16_t> out(static_cast<size_t>(frame));
  int f = 0;
  for (auto _ : state) {
    // The offset f * frame stays inside the signal because the speech holds exactly
    // kSplitBenchFrames frames at either rate.
    RuvoBandSplitter_Analysis(splitter, &speech[static_cast<size_t>(f * frame)], frame,
                              bands.data());
    // Synthesis reads the bands that analysis has just written, so one iteration is a full split
    // and merge. The splitter's state carries over from frame to frame.
    RuvoBandSplitter_Synthesis(splitter, bands.data(), frame, out.data());
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kSplitBenchFrames;
  }
  RuvoBandSplitter_Free(splitter);
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

void BM_ReferenceQmf(benchmark::State& state) {
  const std::vector<int16_t>& speech = SplitBenchSpeech(32000);
  // Zeroed filter states, two for analysis and two for synthesis, kept across iterations like the
  // splitter's state.
  int32_t states[4][6] = {};
  int16_t low[320], high[320], out[640];
  int f = 0;
  for (auto _ : state) {
    WebRtcSpl_AnalysisQMF(&speech[static_cast<size_t>(f * 640)], 640, low, high, states[0],
                          states[1]);
    WebRtcSpl_SynthesisQMF(low, high, 320, out, states[2], states[3]);
    benchmark::DoNotOptimize(out);
    f = (f + 1) % kSplitBenchFrames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

BENCHMARK(BM_RuvoBandSplitter)->Arg(32000)->Arg(48000)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_ReferenceQmf)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Seconds gives the fastest repetition's CPU seconds per 20 ms iteration, or 0 when that
  // benchmark was filtered out.
  const double ours32 = reporter.Seconds("BM_RuvoBandSplitter/32000");
  const double reference = reporter.Seconds("BM_ReferenceQmf");
  const double ours48 = reporter.Seconds("BM_RuvoBandSplitter/48000");
  if (ours32 > 0 && reference > 0) {
    std::printf("\nper 10 ms at 32 kHz (two bands): ruvo %.2f us, reference %.2f us, "
                "reference/ruvo %.2f\n",
                ours32 * 0.5e6, reference * 0.5e6, reference / ours32);
  }
  if (ours48 > 0)
    std::printf("per 10 ms at 48 kHz (three bands): ruvo %.2f us\n", ours48 * 0.5e6);
  benchmark::Shutdown();
  return 0;
}
