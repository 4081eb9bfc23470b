// The Chinese G2P's Convert over 100,000 characters of Han text (the pure-Han
// runs of Debian's fortunes-zh, one call per run) with strategy 2, on
// python3-jieba's lexicon and models converted into the pack; every character
// of the text has a made-up reading and the phrase dictionary holds the
// text's Jieba words of two to four characters. Beside it, Jieba's Segment
// over the same runs, the floor. Reports characters per second of each; the
// tone sandhi benchmark times the part-of-speech cut and tone sandhi on the
// same runs.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/han_runs.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::CodepointSpan;
using kelvora::tts::Utf8CodePoint;

struct Fixture : HanRunsFixture {
  kelvora::tts::ChineseG2P g2p;
  // Jieba over the same lexicon and models, for the floor and the phrases.
  kelvora::tts::ChineseResourcePack pack;
  kelvora::tts::JiebaSegmenter jieba;
};

const char* const kReadings[] = {"zhang1", "an4", "yi2", "xue3", "ma5", "shi4", "guo2", "er2"};

kelvora::tts::test::ChinesePackWriter Writer(const std::vector<HanRun>& runs,
                                             const kelvora::tts::JiebaSegmenter& jieba) {
  kelvora::tts::test::ChinesePackWriter writer;
  std::map<uint32_t, std::vector<std::string>> characters = {{U'了', {"liao3", "le5"}}};
  std::map<std::string, std::vector<std::string>> phrases;
  std::vector<CodepointSpan> words;
  for (const HanRun& run : runs) {
    for (const Utf8CodePoint& cp : run.codepoints)
      characters.try_emplace(cp.codepoint, std::vector<std::string>{kReadings[cp.codepoint % 8]});
    jieba.Segment(run.text, run.codepoints, 0, run.codepoints.size(), &words);
    for (const CodepointSpan& word : words) {
      if (word.end - word.begin < 2 || word.end - word.begin > 4)
        continue;
      std::vector<std::string> readings;
      for (size_t k = word.begin; k < word.end; ++k)
        readings.push_back(kReadings[run.codepoints[k].codepoint % 8]);
      const size_t from = run.codepoints[word.begin].byte_offset;
      const size_t to = word.end < run.codepoints.size() ? run.codepoints[word.end].byte_offset
                                                         : run.text.size();
      phrases.try_emplace(run.text.substr(from, to - from), std::move(readings));
    }
  }
  writer.characters.assign(characters.begin(), characters.end());
  writer.phrases.assign(phrases.begin(), phrases.end());
  writer.polyphone_rules = {{"了", "ul", "le5"}};
  writer.sandhi_lists = {{{"东西", "先生", "事情", "地方", "时候"}, {"男子"}}};
  return writer;
}

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->runs = FortuneRuns(100000, &f->characters);
    kelvora::tts::test::ChinesePackWriter jieba_only;
    jieba_only.characters = {{U'中', {"zhong1"}}};
    jieba_only.sandhi_lists = {{{"东西"}, {"男子"}}};
    if (f->runs.empty() || !kelvora::tts::test::LoadJiebaDataPack(jieba_only, &f->pack).empty() ||
        f->jieba.Initialize(&f->pack) != 0) {
      f->error = "no fortunes or the pack did not load";
      return f;
    }
    // The G2P loads its tables from a common pack.
    const base::FilePath dir("/tmp/chinese_g2p_bench_" + std::to_string(getpid()));
    base::CreateDirectory(dir);
    const std::unique_ptr<kelvora::tts::CommonResourcePack> common =
        kelvora::tts::test::BuildJiebaDataPack(Writer(f->runs, f->jieba), dir);
    if (!common || f->g2p.Initialize(common.get()) != 0)
      f->error = "the G2P did not initialise";
    base::DeletePathRecursively(dir);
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
