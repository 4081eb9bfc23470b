// Caller-side cost of log lines: the LogPrint call components make at a
// disabled severity, a call site whose filter drops the line, and what the
// caller pays for an enabled line handed to the logging thread. Lines through
// the logging thread, deflate and the file: log_setting_benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/logger/logging_task_runner.h"
#include "tamrel_base/logger/log_filter_registry.h"
#include "tamrel_base/logger/log_message.h"

namespace tamrel {
namespace {

void BM_DisabledSeverity(benchmark::State& state) {
  SetMinLogSeverity(LOG_ERROR);
  int i = 0;
  for (auto _ : state) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr] sent frame %d", ++i);
    benchmark::DoNotOptimize(i);
  }
  SetMinLogSeverity(LOG_INFO);
}
BENCHMARK(BM_DisabledSeverity)->ThreadRange(1, 4);

// The value of the line does not change, so the call site's filter drops it.
void BM_FilteredCallSite(benchmark::State& state) {
  LogFilterRegistry& registry = LogFilterRegistry::GetInstance();
  const std::string key = "bench_filtered_" + std::to_string(state.thread_index());
  for (auto _ : state) {
    LogFilterDescriptions descriptions{
        std::make_shared<ValueRangeChangedFilterDescription<uint64_t>>(42)};
    benchmark::DoNotOptimize(registry.UpdateAndShouldPass(key, "", descriptions));
  }
}
BENCHMARK(BM_FilteredCallSite)->ThreadRange(1, 4);

// An enabled on-change call whose number changes every time, with a logging
// thread behind it: what the caller pays (format, descriptions, one post).
// Reports the median and 99th percentile of single calls.
void BM_OnChangeCallerCost(benchmark::State& state) {
  LogOutputSettings settings;
  settings.log_to_console = false;
  settings.sink = base::BindRepeating([](const std::string&, int) {});
  InitLogMessageOutput(settings);
  base::Thread logging("bench_logging");
  logging.Start();
  SetLoggingTaskRunner(logging.task_runner());

  // steady_clock: nanoseconds, where one call takes about a microsecond.
  std::vector<int64_t> samples_ns;
  samples_ns.reserve(1 << 20);
  int frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr] sent frame %d of %zu bytes",
                     ++frame, size_t{1280});
    const auto took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    if (samples_ns.size() < samples_ns.capacity())
      samples_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
  }
  SetLoggingTaskRunner(nullptr);
  logging.Stop();
  InitLogMessageOutput(LogOutputSettings());

  std::sort(samples_ns.begin(), samples_ns.end());
  if (!samples_ns.empty()) {
    state.counters["p50_us"] = samples_ns[samples_ns.size() / 2] / 1000.0;
    state.counters["p99_us"] = samples_ns[samples_ns.size() * 99 / 100] / 1000.0;
  }
}
BENCHMARK(BM_OnChangeCallerCost)->UseManualTime()->Iterations(200000);

}  // namespace
}  // namespace tamrel
