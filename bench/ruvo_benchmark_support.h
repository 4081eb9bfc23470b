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

// Repeats a benchmark and reports only the aggregates, with the fastest
// repetition as "min": on a machine shared with other work the minimum is the
// figure that repeats.
inline benchmark::internal::Benchmark* WithMinOfRepetitions(benchmark::internal::Benchmark* b,
                                                            int repetitions = 5) {
  return b->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        double m = v.empty() ? 0.0 : v[0];
        for (double x : v)
          m = x < m ? x : m;
        return m;
      });
}

// Prints as the console reporter does and keeps each run's CPU seconds per
// iteration, so that a benchmark's main can print ratios to its peers after
// RunSpecifiedBenchmarks.
class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate && run.iterations == 0)
        continue;
      // "BM_Name/arg", without the repetition and time settings.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty())
        name += "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate)
        name += "_" + run.aggregate_name;
      cpu_seconds_[name] =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // CPU seconds per iteration of the named run ("BM_Name/arg"): its fastest
  // repetition when it was repeated, 0 when it did not run.
  double Seconds(const std::string& name) const {
    auto it = cpu_seconds_.find(name + "_min");
    if (it == cpu_seconds_.end())
      it = cpu_seconds_.find(name);
    return it == cpu_seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> cpu_seconds_;
};

}  // namespace tamrel::bench

#endif  // BENCH_RUVO_BENCHMARK_SUPPORT_H_
