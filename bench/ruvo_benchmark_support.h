// Counters shared by the signal processing benchmarks. Speed is CPU per 10 ms
// of audio, so that the library's 20 ms frames line up with the 10 ms frames
// of the peers (SpeexDSP, WebRTC audio-processing).
#ifndef BENCH_RUVO_BENCHMARK_SUPPORT_H_
#define BENCH_RUVO_BENCHMARK_SUPPORT_H_

#include <benchmark/benchmark.h>

namespace tamrel::bench {

// Sets "cpu_per_10ms" (CPU seconds per 10 ms of audio, printed with an SI
// prefix: 12.5u is 12.5 µs) and "rtf" (the real-time factor: CPU seconds per
// second of audio) for a benchmark whose every iteration processes
// `audio_seconds` of audio.
inline void SetAudioCostCounters(benchmark::State& state, double audio_seconds) {
  const double total = audio_seconds * static_cast<double>(state.iterations());
  state.counters["cpu_per_10ms"] =
      benchmark::Counter(total * 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rtf"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace tamrel::bench

#endif  // BENCH_RUVO_BENCHMARK_SUPPORT_H_
