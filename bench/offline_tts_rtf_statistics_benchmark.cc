// The offline pipeline's real-time-factor statistics: recording one slice
// (one lock, sums, one bin) and taking a snapshot (one lock, a walk of the
// histogram). The snapshot's slices spread over every bin up to RTF 12, so
// the 99th percentile lies in the last bin and the walk covers all 1001
// bins. The floor is an uncontended lock and unlock of the same mutex type.
#include <mutex>
#include <random>

#include <benchmark/benchmark.h>

#include "sdk/kelvora/tts/offline/rtf_statistics.h"

namespace tamrel::bench {
namespace {

namespace t = kelvora::tts;

t::TtsSynthesisTiming Slice(int64_t total_us) {
  t::TtsSynthesisTiming timing;
  timing.sample_count = 16000;
  timing.total_us = total_us;
  timing.frontend_us = total_us / 10;
  timing.inference_us = total_us / 2;
  timing.ncnn_us = total_us / 3;
  return timing;
}

void BM_RecordSlice(benchmark::State& state) {
  t::RtfStatistics statistics;
  int64_t total = 0;
  for (auto _ : state) {
    total = (total + 7919) % 12'000'000;  // wanders over every bin
    benchmark::DoNotOptimize(statistics.RecordSlice(Slice(total), 16000, 1));
  }
  state.SetLabel("ns per call");
}
BENCHMARK(BM_RecordSlice);

void BM_MutexFloor(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_MutexFloor);

void BM_Snapshot(benchmark::State& state) {
  t::RtfStatistics statistics;
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int64_t> total(0, 12'000'000);
  for (int i = 0; i < 10000; ++i)
    statistics.RecordSlice(Slice(total(random)), 16000, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(statistics.Snapshot());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamrel::bench
