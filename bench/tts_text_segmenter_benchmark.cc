// The text segmenter over mixed Chinese and English news text in 2 KB
// slices: sentence splitting as the offline pipeline does it (mode 1) and
// synthesis groups as the engine builds them, each beside strict UTF-8
// decoding of the same slices, the floor every text step pays.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tts_slice_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {
namespace {

std::vector<std::string> Slices() {
  return bench::SliceText(bench::MixedNewsText(1 << 20), 2048);
}

template <typename Work>
void AgainstDecoding(benchmark::State& state, Work&& work) {
  std::vector<Utf8CodePoint> codepoints;
  bench::CompareOverSlices(state, Slices(), work, [&](const std::string& slice) {
    if (DecodeUtf8(slice, &codepoints) != 0)
      abort();
    benchmark::DoNotOptimize(codepoints.data());
  });
}

void BM_SplitSentencesMode1(benchmark::State& state) {
  std::vector<std::string> sentences;
  AgainstDecoding(state, [&](const std::string& slice) {
    if (TextSegmenter::SplitSentences(slice, 1, SegmenterLimits(), &sentences) != 0)
      abort();
    benchmark::DoNotOptimize(sentences.data());
  });
}
BENCHMARK(BM_SplitSentencesMode1)->Apply([](auto* b) {
  bench::Repeated(b)->Unit(benchmark::kMillisecond);
});

void BM_BuildSynthesisGroups(benchmark::State& state) {
  const TextSegmenter segmenter{SegmenterLimits()};
  std::vector<std::vector<std::string>> groups;
  AgainstDecoding(state, [&](const std::string& slice) {
    if (segmenter.BuildSynthesisGroups(slice, &groups) != 0)
      abort();
    benchmark::DoNotOptimize(groups.data());
  });
}
BENCHMARK(BM_BuildSynthesisGroups)->Apply([](auto* b) {
  bench::Repeated(b)->Unit(benchmark::kMillisecond);
});

}  // namespace
}  // namespace tamrel::kelvora::tts
