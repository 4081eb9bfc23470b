// The English normaliser over 1 MB of English prose (Debian's fortunes) cut
// into runs of at most 240 letters, with 4096 pack entries, and over 1 MB of
// symbols and letters without white space; beside one pass of the plain
// number pattern over the same input (the floor: one regular-expression scan
// and copy, where the normaliser makes seventeen passes).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"
#include "testing/tts/english_pack_writer.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::EnglishResourcePack;
using kelvora::tts::EnglishResourcePackTestPeer;
using kelvora::tts::EnglishTextNormalizationEntry;
using kelvora::tts::EnglishTextNormalizer;
using kelvora::tts::RuleMatch;
using kelvora::tts::RulePattern;

// 4096 entries over the prose's own words, the three kinds in turn; every
// abbreviation key ends in a dot.
const EnglishResourcePack& PackOf4096Entries() {
  static const EnglishResourcePack* const pack = [] {
    kelvora::tts::test::EnglishPackWriter writer;
    const std::string& prose = EnglishProse();
    std::vector<std::string> words;
    std::string word;
    for (char c : prose) {
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        word += c;
        continue;
      }
      if (word.size() >= 2 && words.size() < 20000)
        words.push_back(word);
      word.clear();
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::mt19937 random(3);
    std::shuffle(words.begin(), words.end(), random);
    const uint8_t kinds[] = {EnglishTextNormalizationEntry::kWord,
                             EnglishTextNormalizationEntry::kAbbreviation,
                             EnglishTextNormalizationEntry::kExact};
    for (size_t i = 0; i < 4096 && i < words.size(); ++i) {
      const uint8_t kind = kinds[i % 3];
      const std::string key =
          kind == EnglishTextNormalizationEntry::kAbbreviation ? words[i] + "." : words[i];
      writer.normalization_entries.push_back({kind, key, "replaced"});
    }
    auto* loaded = new EnglishResourcePack();
    if (EnglishResourcePackTestPeer::Load(loaded, writer.Sections()) != 0)
      std::abort();
    return loaded;
  }();
  return *pack;
}

const std::vector<std::string>& ProseRuns() {
  static const auto* const runs = new std::vector<std::string>(EnglishRuns(EnglishProse(), 240));
  return *runs;
}

const std::vector<std::string>& SymbolText() {
  static const auto* const text = [] {
    static const char kBytes[] = "aZq._%+-@/:!#&=?x";
    std::mt19937 random(5);
    std::string t;
    while (t.size() < (1 << 20))
      t += random() % 500 ? std::string(1, kBytes[random() % (sizeof(kBytes) - 1)]) : "www.";
    return new std::vector<std::string>{t};
  }();
  return *text;
}

double SecondsPerPass(const std::vector<std::string>& runs, bool normalize) {
  const EnglishResourcePack& pack = PackOf4096Entries();
  const EnglishTextNormalizer normalizer;
  const auto& plain = kelvora::tts::GetRuleRegex(RulePattern::kPlainNumber);
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& run : runs) {
    if (normalize)
      normalizer.Normalize(run, &pack, &out);
    else
      out = kelvora::tts::RegexReplaceAll(run, plain, [](const RuleMatch& m) { return m.Group(0); });
    benchmark::DoNotOptimize(out.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Normaliser and floor alternate within each iteration, so both see the same
// machine load.
void Compare(benchmark::State& state, const std::vector<std::string>& runs) {
  if (runs.empty() || TotalBytes(runs) == 0) {
    state.SkipWithError("no text (fortunes missing?)");
    return;
  }
  double ours = 0;
  double floor = 0;
  for (auto _ : state) {
    const double seconds = SecondsPerPass(runs, true);
    floor += SecondsPerPass(runs, false);
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  const double megabytes = static_cast<double>(TotalBytes(runs)) * state.iterations() / 1e6;
  state.counters["MB_per_s"] = megabytes / ours;
  state.counters["floor_MB_per_s"] = megabytes / floor;
  state.counters["ratio_time_to_floor"] = ours / floor;
}

void BM_NormalizeProseRuns(benchmark::State& state) {
  Compare(state, ProseRuns());
  state.counters["runs"] = static_cast<double>(ProseRuns().size());
}
BENCHMARK(BM_NormalizeProseRuns)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The text without white space, a quarter of it and the whole: linear time
// shows as the same MB/s.
void BM_NormalizeSymbolsBySize(benchmark::State& state) {
  const std::string& whole = SymbolText().front();
  const std::vector<std::string> text{whole.substr(0, static_cast<size_t>(state.range(0)))};
  Compare(state, text);
}
BENCHMARK(BM_NormalizeSymbolsBySize)
    ->Arg(1 << 18)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
