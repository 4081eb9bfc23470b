// Counters shared by the signal processing benchmarks. Speed is CPU per 10 ms
// of audio, so that the library's 20 ms frames line up with the 10 ms frames
// of the peers (SpeexDSP, WebRTC audio-processing).
#ifndef BENCH_RUVO_BENCHMARK_SUPPORT_H_
#define BENCH_RUVO_BENCHMARK_SUPPORT_H_

#include <map>
#include <string>
#include <vector>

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

// Prints as the console reporter does and keeps each run's CPU seconds per
// iteration, so that a benchmark's main can print ratios to its peers after
// RunSpecifiedBenchmarks.
class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        cpu_seconds_[run.benchmark_name()] =
            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // CPU seconds per iteration of the named run ("BM_Name/arg"), 0 when it
  // did not run.
  double Seconds(const std::string& name) const {
    auto it = cpu_seconds_.find(name);
    return it == cpu_seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> cpu_seconds_;
};

}  // namespace tamrel::bench

#endif  // BENCH_RUVO_BENCHMARK_SUPPORT_H_
