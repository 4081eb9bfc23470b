// The language run builder over the segments of mixed Chinese and English news
// text cut into synthesis groups, beside the text segmenter building those
// groups (the floor: the step before it in the frontend), and over segments
// that make its anchored patterns look far ahead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/language_run_builder.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"

namespace tamrel::kelvora::tts {
namespace {

void BM_LanguageRuns(benchmark::State& state) {
  const std::vector<std::string> slices = bench::SliceText(bench::MixedNewsText(1 << 20), 2048);
  const TextSegmenter segmenter{SegmenterLimits()};
  std::vector<std::string> segments;
  std::vector<std::vector<std::string>> groups;
  for (const std::string& slice : slices) {
    if (segmenter.BuildSynthesisGroups(slice, &groups) != 0)
      abort();
    for (const std::vector<std::string>& group : groups)
      segments.insert(segments.end(), group.begin(), group.end());
  }
  const LanguageRunBuilder builder;
  std::vector<LanguageRun> runs;
  bench::PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (const std::string& segment : segments) {
            if (builder.Build(segment, &runs) != 0)
              abort();
            benchmark::DoNotOptimize(runs.data());
          }
        },
        [&] {
          for (const std::string& slice : slices) {
            if (segmenter.BuildSynthesisGroups(slice, &groups) != 0)
              abort();
            benchmark::DoNotOptimize(groups.data());
          }
        });
  }
  comparison.Report(state, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::TotalBytes(slices)));
}
BENCHMARK(BM_LanguageRuns)->Apply([](auto* b) {
  bench::Repeated(b)->Unit(benchmark::kMillisecond);
});

// 0: «a.» repeated to 1 MiB; 1: 100,000 digits; 2: «1 » repeated to 200 KB.
void BM_LanguageRunsPathological(benchmark::State& state) {
  std::string text;
  if (state.range(0) == 0) {
    while (text.size() < (1 << 20))
      text += "a.";
  } else if (state.range(0) == 1) {
    text.assign(100000, '7');
  } else {
    while (text.size() < 200000)
      text += "1 ";
  }
  const LanguageRunBuilder builder;
  std::vector<LanguageRun> runs;
  for (auto _ : state) {
    if (builder.Build(text, &runs) != 0)
      abort();
    benchmark::DoNotOptimize(runs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LanguageRunsPathological)
    ->DenseRange(0, 2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::kelvora::tts
