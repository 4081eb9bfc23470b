// Tone sandhi over 100,000 characters of Han text (the pure-Han runs of
// Debian's fortunes-zh, each run one call as the Chinese G2P makes it) with
// python3-jieba's real lexicon and models converted into the pack, beside
// the part-of-speech segmentation it starts with on the same runs. Reports
// microseconds per character of each and their ratio.
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_tone_sandhi.h"
#include "testing/tts/jieba_data_pack.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::PinyinSyllable;
using kelvora::tts::TaggedSpan;
using kelvora::tts::Utf8CodePoint;

struct Run {
  std::string text;
  std::vector<Utf8CodePoint> codepoints;
  std::vector<PinyinSyllable> syllables;
};

struct Fixture {
  std::string error;
  kelvora::tts::ChineseResourcePack pack;
  kelvora::tts::JiebaSegmenter jieba;
  kelvora::tts::ChineseToneSandhi sandhi;
  std::vector<Run> runs;
  size_t characters = 0;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    kelvora::tts::test::ChinesePackWriter writer;
    writer.characters = {{U'中', {"zhong1"}}};
    writer.sandhi_lists = {{{"东西", "先生", "事情", "地方", "时候"}, {"男子"}}};
    const std::string lines = kelvora::tts::test::FortuneHanLines();
    if (lines.empty() || !kelvora::tts::test::LoadJiebaDataPack(writer, &f->pack).empty() ||
        f->jieba.Initialize(&f->pack) != 0 || f->sandhi.Initialize(&f->pack, &f->jieba) != 0) {
      f->error = "no fortunes or the pack did not load";
      return f;
    }
    std::mt19937 random(2026);
    size_t start = 0;
    while (f->characters < 100000) {
      const size_t end = lines.find('\n', start);
      if (end == std::string::npos) {
        start = 0;
        continue;
      }
      Run run;
      run.text = lines.substr(start, end - start);
      start = end + 1;
      kelvora::tts::DecodeUtf8(run.text, &run.codepoints);
      for (size_t k = 0; k < run.codepoints.size(); ++k)
        run.syllables.push_back({"b", "a", 1 + static_cast<int>(random() % 5)});
      f->characters += run.codepoints.size();
      f->runs.push_back(std::move(run));
    }
    return f;
  }();
  return *fixture;
}

template <typename Pass>
void Time(benchmark::State& state, Pass pass) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (Run& run : f.runs) {
      if (pass(f, run) != 0)
        state.SkipWithError("a run failed");
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["us_per_char"] =
      seconds * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(f.characters);
}

void BM_Apply(benchmark::State& state) {
  Time(state, [](Fixture& f, Run& run) {
    // Dictionary tones afresh each pass; the copy is timed too.
    std::vector<PinyinSyllable> syllables = run.syllables;
    return f.sandhi.Apply(run.text, run.codepoints, 0, run.codepoints.size(), &syllables);
  });
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SegmentWithPos(benchmark::State& state) {
  std::vector<TaggedSpan> words;
  Time(state, [&words](Fixture& f, Run& run) {
    return f.jieba.SegmentWithPos(run.text, run.codepoints, 0, run.codepoints.size(), &words);
  });
}
BENCHMARK(BM_SegmentWithPos)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tamrel::bench
