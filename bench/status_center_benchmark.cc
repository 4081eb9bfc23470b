// What recording a figure costs: a sum into the process-wide table from one
// thread and from four at once, a histogram value, and a per-object sum; and
// what a snapshot of 100 keys costs.
#include <benchmark/benchmark.h>

#include "tamrel_base/statistics/status_center.h"

namespace tamrel {
namespace {

void BM_Accumulate(benchmark::State& state) {
  StatusCenter* center = StatusCenter::GetInstance();
  uint64_t key = 37003;
  for (auto _ : state) {
    center->Update(key, {kStatusSum, 0, 1, 0});
    key = key == 37006 ? 37003 : key + 1;
  }
}
BENCHMARK(BM_Accumulate);
BENCHMARK(BM_Accumulate)->Threads(4)->UseRealTime();

void BM_AddHistogramValue(benchmark::State& state) {
  uint32_t value = 0;
  for (auto _ : state)
    StatusCenter::AddHistogramValue(16102, value++ & 63, false);
}
BENCHMARK(BM_AddHistogramValue);

void BM_AccumulateForObject(benchmark::State& state) {
  const InstanceId instance(&state);
  for (auto _ : state)
    StatusCenter::AccumulateForObject(instance, 67015, 1);
}
BENCHMARK(BM_AccumulateForObject);

void BM_TakeSnapshotOf100Keys(benchmark::State& state) {
  StatusCenter center;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint64_t key = 0; key < 50; ++key) {
      center.Update(key, {kStatusSum, 0, 1, 0});
      for (uint32_t value = 0; value < 30; ++value)
        center.UpdateForObject(1, 100 + key, {kStatusHistogram, 0, value, 0});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(center.TakeSnapshot(1));
  }
}
BENCHMARK(BM_TakeSnapshotOf100Keys);

}  // namespace
}  // namespace tamrel
