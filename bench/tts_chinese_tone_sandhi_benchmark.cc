// Tone sandhi over 100,000 characters of Han text (the pure-Han runs of
// Debian's fortunes-zh, each run one call as the Chinese G2P makes it) with
// python3-jieba's real lexicon and models converted into the pack, beside
// the part-of-speech segmentation it starts with on the same runs. Reports
// microseconds per character of each and their ratio.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/han_runs.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_tone_sandhi.h"
#include "testing/tts/jieba_data_pack.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::PinyinSyllable;
using kelvora::tts::TaggedSpan;

struct Fixture : HanRunsFixture {
  kelvora::tts::ChineseResourcePack pack;
  kelvora::tts::JiebaSegmenter jieba;
  kelvora::tts::ChineseToneSandhi sandhi;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    kelvora::tts::test::ChinesePackWriter writer;
    writer.characters = {{U'中', {"zhong1"}}};
    writer.sandhi_lists = {{{"东西", "先生", "事情", "地方", "时候"}, {"男子"}}};
    f->runs = FortuneRuns(100000, &f->characters);
    if (f->runs.empty() || !kelvora::tts::test::LoadJiebaDataPack(writer, &f->pack).empty() ||
        f->jieba.Initialize(&f->pack) != 0 || f->sandhi.Initialize(&f->pack, &f->jieba) != 0) {
      f->error = "no fortunes or the pack did not load";
      return f;
    }
    std::mt19937 random(2026);
    for (HanRun& run : f->runs) {
      for (size_t k = 0; k < run.codepoints.size(); ++k)
        run.syllables.push_back({"b", "a", 1 + static_cast<int>(random() % 5)});
    }
    return f;
  }();
  return *fixture;
}

template <typename Pass>
void Time(benchmark::State& state, Pass pass) {
  Fixture& f = Shared();
  const double seconds = SecondsPerRunsPass(state, f, pass);
  state.counters["us_per_char"] = seconds * 1e6 / static_cast<double>(f.characters);
}

void BM_Apply(benchmark::State& state) {
  Time(state, [](Fixture& f, HanRun& run) {
    // Dictionary tones afresh each pass; the copy is timed too.
    std::vector<PinyinSyllable> syllables = run.syllables;
    return f.sandhi.Apply(run.text, run.codepoints, 0, run.codepoints.size(), &syllables);
  });
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SegmentWithPos(benchmark::State& state) {
  std::vector<TaggedSpan> words;
  Time(state, [&words](Fixture& f, HanRun& run) {
    return f.jieba.SegmentWithPos(run.text, run.codepoints, 0, run.codepoints.size(), &words);
  });
}
BENCHMARK(BM_SegmentWithPos)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tamrel::bench
