// The text segmenter over mixed Chinese and English news text in 2 KB
// slices: sentence splitting as the offline pipeline does it (mode 1) and
// synthesis groups as the engine builds them, each beside strict UTF-8
// decoding of the same slices, the floor every text step pays.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {
namespace {

// 1 MB of text cut into slices of about 2 KB at character boundaries.
std::vector<std::string> Slices() {
  const std::string text = bench::MixedNewsText(1 << 20);
  std::vector<std::string> slices;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(start + 2048, text.size());
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      ++end;
    slices.push_back(text.substr(start, end - start));
    start = end;
  }
  return slices;
}

size_t TotalBytes(const std::vector<std::string>& slices) {
  size_t bytes = 0;
  for (const std::string& slice : slices)
    bytes += slice.size();
  return bytes;
}

template <typename Work>
void AgainstDecoding(benchmark::State& state, Work&& work) {
  const std::vector<std::string> slices = Slices();
  std::vector<Utf8CodePoint> codepoints;
  bench::PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (const std::string& slice : slices)
            work(slice);
        },
        [&] {
          for (const std::string& slice : slices) {
            if (DecodeUtf8(slice, &codepoints) != 0)
              abort();
            benchmark::DoNotOptimize(codepoints.data());
          }
        });
  }
  comparison.Report(state, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(slices)));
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
