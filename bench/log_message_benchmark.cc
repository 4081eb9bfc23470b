// Caller-side cost of log lines: a disabled severity, a call site whose filter
// drops the line, and a line that is formatted and delivered.
#include <benchmark/benchmark.h>

#include "platform/base/bind.h"
#include "tamrel_base/logger/log_filter_registry.h"
#include "tamrel_base/logger/log_message.h"

namespace tamrel {
namespace {

void BM_DisabledSeverity(benchmark::State& state) {
  SetMinLogSeverity(LOG_ERROR);
  int64_t i = 0;
  for (auto _ : state) {
    if (ShouldCreateLogMessage(LOG_INFO))
      LogMessage(__FILE__, __LINE__, "Bench", LOG_INFO).stream() << ++i;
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

void BM_DeliveredLine(benchmark::State& state) {
  SetConsoleLogMinSeverity(LOG_FATAL);
  LogOutputSettings settings;
  settings.log_to_console = false;
  settings.sink = base::BindRepeating([](const std::string& line, int) {
    benchmark::DoNotOptimize(line.data());
  });
  InitLogMessageOutput(settings);
  int64_t i = 0;
  for (auto _ : state)
    LogMessage(__FILE__, __LINE__, "Bench", LOG_INFO).stream() << "frame " << ++i << " done";
  InitLogMessageOutput(LogOutputSettings());
  SetConsoleLogMinSeverity(-1);
}
BENCHMARK(BM_DeliveredLine);

}  // namespace
}  // namespace tamrel
