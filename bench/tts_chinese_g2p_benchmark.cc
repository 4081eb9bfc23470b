// The Chinese G2P's Convert over 100,000 characters of Han text (the pure-Han
// runs of Debian's fortunes-zh, one call per run) with strategy 2, on
// python3-jieba's lexicon and models converted into the pack; every character
// of the text has a made-up reading and the phrase dictionary holds the
// text's Jieba words of two to four characters. Beside it, Jieba's Segment
// over the same runs, the floor. Reports characters per second of each; the
// tone sandhi benchmark times the part-of-speech cut and tone sandhi on the
// same runs.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/han_runs.h"
#include "bench/han_runs_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::CodepointSpan;

struct Fixture : HanRunsFixture {
  kelvora::tts::ChineseG2P g2p;
  // Jieba over the same lexicon and models, for the floor and the phrases.
  kelvora::tts::ChineseResourcePack pack;
  kelvora::tts::JiebaSegmenter jieba;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->runs = FortuneRuns(100000, &f->characters);
    const std::unique_ptr<kelvora::tts::CommonResourcePack> common =
        BuildHanRunsPack(f->runs, &f->pack, &f->jieba);
    if (!common || f->g2p.Initialize(common.get()) != 0)
      f->error = "no fortunes, or the pack or the G2P did not load";
    return f;
  }();
  return *fixture;
}

template <typename Pass>
void Time(benchmark::State& state, Pass pass) {
  Fixture& f = Shared();
  const double seconds = SecondsPerRunsPass(state, f, pass);
  if (seconds > 0)
    state.counters["chars_per_s"] = static_cast<double>(f.characters) / seconds;
}

void BM_Convert(benchmark::State& state) {
  kelvora::tts::G2pResult result;
  Time(state, [&result](Fixture& f, const HanRun& run) { return f.g2p.Convert(run.text, &result); });
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Segment(benchmark::State& state) {
  std::vector<CodepointSpan> words;
  Time(state, [&words](Fixture& f, const HanRun& run) {
    return f.jieba.Segment(run.text, run.codepoints, 0, run.codepoints.size(), &words);
  });
}
BENCHMARK(BM_Segment)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tamrel::bench
