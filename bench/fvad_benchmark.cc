// The libfvad-compatible detector beside the published detector (WebRTC
// audio-processing 0.3's export) on the same 10 ms frames of a speech-like
// signal at 16 and 48 kHz, round by round in one binary: CPU per 10 ms of
// audio for both and their ratio.
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/peer_comparison.h"
#include "platform/fvad/fvad.h"
#include "testing/dsp/reference_vad.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::bench {
namespace {

constexpr int kSeconds = 10;

void BM_FvadBesidePublishedDetector(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t frame = static_cast<size_t>(rate / 100);
  test::SignalRandom random(3);
  const std::vector<int16_t> pcm = test::ToS16(
      test::SpeechLike(random, rate, static_cast<size_t>(rate * kSeconds), -26.0));
  const size_t frames = pcm.size() / frame;

  Fvad* ours = fvad_new();
  fvad_set_sample_rate(ours, rate);
  fvad_set_mode(ours, 3);
  VadInst* peer = WebRtcVad_Create();
  WebRtcVad_Init(peer);
  WebRtcVad_set_mode(peer, 3);
  PeerComparison comparison;
  int speech = 0;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (size_t i = 0; i < frames; ++i)
            speech += fvad_process(ours, &pcm[i * frame], frame);
        },
        [&] {
          for (size_t i = 0; i < frames; ++i)
            speech += WebRtcVad_Process(peer, rate, &pcm[i * frame], frame);
        });
  }
  benchmark::DoNotOptimize(speech);
  comparison.Report(state, static_cast<int64_t>(frames));  // per 10 ms frame
  fvad_free(ours);
  WebRtcVad_Free(peer);
}
BENCHMARK(BM_FvadBesidePublishedDetector)
    ->Arg(16000)
    ->Arg(48000)
    ->Apply([](benchmark::internal::Benchmark* b) { Repeated(b); });

}  // namespace
}  // namespace tamrel::bench
