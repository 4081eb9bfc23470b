// The Chinese normaliser's two entries over 1 MB of mixed news text in 2 KB
// slices beside one plain-number pass over the same slices (the floor), with
// the slowest slice; then each entry over pathological texts: long digit,
// symbol and currency runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "bench/tts_slice_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {
namespace {

double ThreadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string RunEntry(const std::string& text, bool document) {
  static const ChineseTextNormalizer normalizer;
  std::string out;
  if (document)
    normalizer.NormalizeDocument(text, &out);
  else
    normalizer.Normalize(text, false, &out);
  return out;
}

void BM_Entry(benchmark::State& state, bool document) {
  const std::vector<std::string> slices = bench::SliceText(bench::MixedNewsText(1 << 20), 2048);
  const RuleRegex& floor_regex = GetRuleRegex(RulePattern::kPlainNumber);
  const auto entry = [&](const std::string& slice) {
    benchmark::DoNotOptimize(RunEntry(slice, document));
  };
  const auto floor = [&](const std::string& slice) {
    benchmark::DoNotOptimize(RegexReplaceAll(
        slice, floor_regex, [](const RuleMatch& match) { return match.Group(0); }));
  };
  bench::CompareOverSlices(state, slices, entry, floor);
  // Once more in this thread's CPU time, which a shared machine's other work
  // does not inflate: the entry's MB/s, its ratio to the floor and the
  // slowest slice (also on the wall clock).
  double worst = 0;
  double worst_cpu = 0;
  double entry_cpu = 0;
  for (const std::string& slice : slices) {
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    entry(slice);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - start).count());
    const double cpu = ThreadCpuMilliseconds() - cpu_start;
    worst_cpu = std::max(worst_cpu, cpu);
    entry_cpu += cpu;
  }
  const double floor_start = ThreadCpuMilliseconds();
  for (const std::string& slice : slices)
    floor(slice);
  const double floor_cpu = ThreadCpuMilliseconds() - floor_start;
  state.counters["worst_slice_ms"] = worst;
  state.counters["worst_slice_cpu_ms"] = worst_cpu;
  state.counters["cpu_mb_per_s"] = static_cast<double>(bench::TotalBytes(slices)) / 1e3 / entry_cpu;
  state.counters["cpu_ratio"] = floor_cpu > 0 ? entry_cpu / floor_cpu : 0;
}

std::string Pathological(int kind) {
  switch (kind) {
    case 0: return std::string(1 << 20, '7');
    case 1: return "¥" + std::string(200000, '3');
    case 2: {
      std::string text;
      while (text.size() < (1 << 20))
        text += "1,234,5.6.7-8~9:0/1%$2¥3……——①";
      return text;
    }
    default: {
      std::string text;
      while (text.size() < (1 << 20))
        text += "密码12345678901234567890尾号1234567价格$99999999999999999999999.5";
      return text;
    }
  }
}

void BM_Pathological(benchmark::State& state) {
  const std::string text = Pathological(static_cast<int>(state.range(0)));
  const bool document = state.range(1) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(RunEntry(text, document));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_Entry, text_entry, false)->Apply([](auto* b) {
  bench::Repeated(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK_CAPTURE(BM_Entry, document_entry, true)->Apply([](auto* b) {
  bench::Repeated(b)->Unit(benchmark::kMillisecond);
});
// Kinds: 0 a megabyte of digits, 1 ¥ and 200,000 digits, 2 symbol runs,
// 3 currency and code runs; then 0 the text entry, 1 the document entry.
BENCHMARK(BM_Pathological)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace tamrel::kelvora::tts
