// Strict UTF-8 decoding of mixed Chinese and English text, the floor every
// text step of the offline frontend pays, beside glibc's iconv from UTF-8 to
// UTF-32LE on the same bytes.
#include <iconv.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {
namespace {

void BM_DecodeUtf8AgainstIconv(benchmark::State& state) {
  const std::string text = bench::MixedNewsText(1 << 20);
  std::vector<Utf8CodePoint> codepoints;
  std::vector<char> utf32(text.size() * 4 + 16);
  iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  bench::PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          if (DecodeUtf8(text, &codepoints) != 0)
            abort();
          benchmark::DoNotOptimize(codepoints.data());
        },
        [&] {
          char* in = const_cast<char*>(text.data());
          size_t in_left = text.size();
          char* out = utf32.data();
          size_t out_left = utf32.size();
          if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1))
            abort();
          benchmark::DoNotOptimize(out);
        });
  }
  iconv_close(converter);
  comparison.Report(state, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["code_points"] = static_cast<double>(codepoints.size());
}
BENCHMARK(BM_DecodeUtf8AgainstIconv)->Apply([](auto* b) { bench::Repeated(b)->Unit(benchmark::kMillisecond); });

}  // namespace
}  // namespace tamrel::kelvora::tts
