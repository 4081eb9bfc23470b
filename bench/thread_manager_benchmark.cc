// What reaching the SDK main queue costs: the cached helper against a lookup
// through the thread manager, from one to four threads.
#include <benchmark/benchmark.h>

#include "platform/base/bind.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"

namespace tamrel {
namespace {

void BM_RunOrPostOnMainQueue(benchmark::State& state) {
  for (auto _ : state)
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce([] {}));
  if (state.thread_index() == 0)
    base::test::RunUntilIdle(MainQueueTaskRunner());
}
BENCHMARK(BM_RunOrPostOnMainQueue)->ThreadRange(1, 4)->UseRealTime();

void BM_GetDispatchQueueLookup(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(ThreadManager::GetDispatchQueue(kBizIdMain));
}
BENCHMARK(BM_GetDispatchQueueLookup)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
}  // namespace tamrel
