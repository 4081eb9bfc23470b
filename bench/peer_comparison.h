// Times one of our paths and a peer's doing the same work, round by round in
// one run, and reports both and their ratio. Alternating rounds share the
// machine's state (other load, clock speed), so the ratio holds on a busy
// machine where separate benchmarks would not compare.
#ifndef BENCH_PEER_COMPARISON_H_
#define BENCH_PEER_COMPARISON_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace tamrel::bench {

class PeerComparison {
 public:
  // One round of each, in alternating order; the benchmark's manual time is
  // our round.
  template <typename Ours, typename Peer>
  void Round(benchmark::State& state, Ours&& ours, Peer&& peer) {
    double ours_seconds = 0;
    double peer_seconds = 0;
    if (rounds_++ % 2 == 0) {
      ours_seconds = Time(ours);
      peer_seconds = Time(peer);
    } else {
      peer_seconds = Time(peer);
      ours_seconds = Time(ours);
    }
    ours_.push_back(ours_seconds);
    peer_.push_back(peer_seconds);
    state.SetIterationTime(ours_seconds);
  }

  // Counters from the medians of the rounds: "ours_ns" and "peer_ns" per
  // item, and "ratio", ours over the peer's (below 1: we are faster).
  // `items_per_round` 0 reports per round.
  void Report(benchmark::State& state, int64_t items_per_round) {
    if (ours_.empty())
      return;
    const double per = items_per_round > 0 ? static_cast<double>(items_per_round) : 1.0;
    const double ours = Median(ours_) / per;
    const double peer = Median(peer_) / per;
    state.counters["ours_ns"] = ours * 1e9;
    state.counters["peer_ns"] = peer * 1e9;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  }

 private:
  template <typename Work>
  static double Time(Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  static double Median(std::vector<double> values) {
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    return values[middle];
  }

  int64_t rounds_ = 0;
  std::vector<double> ours_;
  std::vector<double> peer_;
};

// Five repetitions reported as their mean, median, spread and minimum only
// ("min": on a machine shared with other work the fastest repetition is the
// figure that repeats; for "ratio" it is the smallest repetition's ratio).
inline benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b) {
  return b->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->UseManualTime()
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
      });
}

}  // namespace tamrel::bench

#endif  // BENCH_PEER_COMPARISON_H_
