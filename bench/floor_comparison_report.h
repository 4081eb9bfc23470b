// Counters of per-call times beside the floor measured in the same run.
#ifndef BENCH_FLOOR_COMPARISON_REPORT_H_
#define BENCH_FLOOR_COMPARISON_REPORT_H_

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/call_time_percentile.h"

namespace bench {

// p50_ns and p99_ns of `ours` and of `floor` (floor_p50_ns, floor_p99_ns),
// and the ratios ratio_p50 and ratio_p99 of ours to the floor's.
inline void ReportAgainstFloor(benchmark::State& state,
                               std::vector<int64_t>& ours,
                               std::vector<int64_t>& floor) {
  const double ours_p50 = CallTimePercentile(ours, 0.5);
  const double ours_p99 = CallTimePercentile(ours, 0.99);
  const double floor_p50 = CallTimePercentile(floor, 0.5);
  const double floor_p99 = CallTimePercentile(floor, 0.99);
  state.counters["p50_ns"] = ours_p50;
  state.counters["p99_ns"] = ours_p99;
  state.counters["floor_p50_ns"] = floor_p50;
  state.counters["floor_p99_ns"] = floor_p99;
  state.counters["ratio_p50"] = floor_p50 > 0 ? ours_p50 / floor_p50 : 0;
  state.counters["ratio_p99"] = floor_p99 > 0 ? ours_p99 / floor_p99 : 0;
}

}  // namespace bench

#endif  // BENCH_FLOOR_COMPARISON_REPORT_H_
