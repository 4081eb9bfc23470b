// The common normaliser over mixed Chinese and English news text in 2 KB
// slices, beside the text segmenter building synthesis groups from the same
// slices (the floor: the next step the frontend runs over the text).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tts_slice_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/common_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"

namespace tamrel::kelvora::tts {
namespace {

void BM_CommonNormalize(benchmark::State& state) {
  const std::vector<std::string> slices = bench::SliceText(bench::MixedNewsText(1 << 20), 2048);
  const CommonTextNormalizer normalizer;
  const TextSegmenter segmenter{SegmenterLimits()};
  std::string normalized;
  std::vector<std::vector<std::string>> groups;
  bench::CompareOverSlices(
      state, slices,
      [&](const std::string& slice) {
        if (normalizer.Normalize(slice, &normalized) != 0)
          abort();
        benchmark::DoNotOptimize(normalized.data());
      },
      [&](const std::string& slice) {
        if (segmenter.BuildSynthesisGroups(slice, &groups) != 0)
          abort();
        benchmark::DoNotOptimize(groups.data());
      });
}
BENCHMARK(BM_CommonNormalize)->Apply([](auto* b) {
  bench::Repeated(b)->Unit(benchmark::kMillisecond);
});

}  // namespace
}  // namespace tamrel::kelvora::tts
