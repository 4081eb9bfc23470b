// Percentiles of per-call times collected by a benchmark.
#ifndef BENCH_CALL_TIME_PERCENTILE_H_
#define BENCH_CALL_TIME_PERCENTILE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// The `p` (0-1) percentile of `ns`, which it sorts; 0 when empty.
inline double CallTimePercentile(std::vector<int64_t>& ns, double p) {
  if (ns.empty())
    return 0.0;
  std::sort(ns.begin(), ns.end());
  return static_cast<double>(ns[static_cast<size_t>(p * static_cast<double>(ns.size() - 1))]);
}

}  // namespace bench

#endif  // BENCH_CALL_TIME_PERCENTILE_H_
