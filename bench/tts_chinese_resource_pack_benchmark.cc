// Loading the Chinese tables of a synthetic pack of real sizes (41,000
// characters, 400,000 phrases, 349,000 lexicon words, 256 part-of-speech
// states with 5,200 transitions and 89,000 emissions), round by round beside
// the common pack's own load of the same archive (the container's cost, the
// floor); the heap the Chinese tables add; and the Jieba candidates of one
// position of Han text.
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/peer_comparison.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/pack_builder.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::ChineseResourcePack;
using kelvora::tts::CommonResourcePack;
using kelvora::tts::EncodeUtf8;
using kelvora::tts::test::ChinesePackWriter;

// Sizes of the synthetic pack's tables; the lexicon's multi-character words are drawn only from
// the first kCommon characters.
constexpr size_t kCharacters = 41000;
constexpr size_t kPhrases = 400000;
constexpr size_t kWords = 349000;
constexpr size_t kCommon = 5000;  // characters that make up the words

// Maps an index onto two contiguous code point ranges: i = 0 gives 0x4E00, i = 20991 gives 0x4E00
// + 20991, and i = 20992 jumps to 0x20000, so all kCharacters indices give distinct code points.
uint32_t Character(size_t i) {
  return i < 20992 ? static_cast<uint32_t>(0x4E00 + i) : static_cast<uint32_t>(0x20000 + i - 20992);
}

// Built once and shared by both benchmarks; a non-empty error makes each of them skip.
struct Fixture {
  base::FilePath dir;
  std::unique_ptr<CommonResourcePack> common;
  std::string text;  // Han text made of lexicon words
  std::string error;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    // A fixed seed, so every run builds the same pack and text.
    std::mt19937 random(41);
    // Uniform in [0, n - 1]; n must be at least 1.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    auto word = [&](size_t length) {
      std::string text;
      for (size_t i = 0; i < length; ++i)
        text += EncodeUtf8(Character(pick(kCommon)));
      return text;
    };
    // Every character gets the same two readings.
    ChinesePackWriter pack;
    for (size_t i = 0; i < kCharacters; ++i)
      pack.characters.push_back({Character(i), {"zhong1", "chong2"}});
    std::set<std::string> phrases;
    // The set drops repeated draws, so the loop keeps drawing words of two to four characters
    // until there are exactly kPhrases distinct ones.
    while (phrases.size() < kPhrases)
      phrases.insert(word(2 + pick(3)));
    for (const std::string& phrase : phrases) {
      // Word characters come from the first kCommon indices, all below 0x10000, so each is three
      // UTF-8 bytes: a 6-byte phrase has 2 characters and gets 2 readings.
      const size_t length = phrase.size() / 3;
      pack.phrases.push_back({phrase, std::vector<std::string>(length, "qing4")});
    }
    std::set<std::string> words;
    // The kCommon single characters join the lexicon, so the text below also contains
    // one-character words.
    for (size_t i = 0; i < kCommon; ++i)
      words.insert(EncodeUtf8(Character(i)));
    while (words.size() < kWords)
      words.insert(word(2 + pick(3)));
    std::vector<std::string> word_list(words.begin(), words.end());
    for (const std::string& w : word_list)
      pack.lexicon.push_back({w, static_cast<uint32_t>(1 + pick(10000)), "n"});
    pack.hmm_start = {-0.26, -3.14e100, -3.14e100, -1.46};
    pack.hmm_transitions.fill(-1.0);
    const size_t hmm_sizes[4] = {6857, 7439, 6409, 14519};
    // State s gets emissions for the first hmm_sizes[s] characters; state 3, for example, covers
    // Character(0) through Character(14518).
    for (int state = 0; state < 4; ++state) {
      for (size_t i = 0; i < hmm_sizes[state]; ++i)
        pack.hmm_emissions[state].push_back({Character(i), -8.0});
    }
    // 256 part-of-speech states, each tied to one of the four segmentation states by i % 4.
    for (size_t i = 0; i < 256; ++i)
      pack.pos_states.push_back({static_cast<uint8_t>(i % 4), "n", -2.0});
    std::set<std::pair<uint16_t, uint16_t>> transitions;
    // Distinct (from, to) pairs out of 256 × 256 = 65,536 possible, so 5,200 is reachable.
    while (transitions.size() < 5200)
      transitions.insert({static_cast<uint16_t>(pick(256)), static_cast<uint16_t>(pick(256))});
    for (const auto& [from, to] : transitions)
      pack.pos_transitions.push_back({from, to, -3.0});
    std::set<std::pair<uint16_t, uint32_t>> emissions;
    // Distinct (state, character) pairs out of 256 × 6,648 possible.
    while (emissions.size() < 89000)
      emissions.insert({static_cast<uint16_t>(pick(256)), Character(pick(6648))});
    for (const auto& [state, codepoint] : emissions)
      pack.pos_emissions.push_back({state, codepoint, -9.0});
    for (size_t i = 0; i < 6648; ++i) {
      std::set<uint16_t> states;
      // One to twelve draws per character; repeated draws collapse in the set, so a character can
      // end up with fewer states.
      for (size_t k = 1 + pick(12); k > 0; --k)
        states.insert(static_cast<uint16_t>(pick(256)));
      pack.pos_characters.push_back({Character(i), {states.begin(), states.end()}});
    }
    pack.sandhi_lists = {{{"东西"}, {"东西南北"}}};
    if (!base::CreateNewTempDirectory("chinese_pack_bench_", &f->dir)) {
      f->error = "no folder";
      return f;
    }
    kelvora::tts::test::PackBuilder builder(f->dir);
    pack.AddTo(&builder);
    // A null result means the archive did not build or load, and both benchmarks then skip.
    f->common = builder.Build();
    if (!f->common) {
      f->error = "the pack did not build";
      return f;
    }
    // Whole words are appended until the text reaches at least 1 MiB, so the last word can take it
    // past that size.
    while (f->text.size() < (1 << 20))
      f->text += word_list[pick(word_list.size())];
    return f;
  }();
  return *fixture;
}

void BM_ChinesePackLoad(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // The archive the builder wrote, which the floor loads again with only the container's own load.
  const std::string path = f.dir.Append("common_resources.bin").value();
  PeerComparison comparison;
  size_t added_bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<ChineseResourcePack> pack;
    std::unique_ptr<CommonResourcePack> common;
    // Bytes in use on the glibc heap before this round.
    const size_t before = mallinfo2().uordblks;
    comparison.Round(
        state,
        [&] {
          pack = std::make_unique<ChineseResourcePack>();
          if (pack->Load(*f.common) != 0)
            state.SkipWithError("load failed");
        },
        [&] {
          common = std::make_unique<CommonResourcePack>();
          if (common->Load(path) != 0)
            state.SkipWithError("common load failed");
        });
    // The common pack is dropped before the second reading. The Chinese pack lives until the end
    // of the iteration, so the difference is the heap it adds. The reported value comes from the
    // last round.
    common.reset();
    added_bytes = mallinfo2().uordblks - before;
  }
  comparison.Report(state, 0);
  state.counters["added_MB"] = static_cast<double>(added_bytes) / 1e6;
}
BENCHMARK(BM_ChinesePackLoad)->Apply([](benchmark::internal::Benchmark* b) {
  // Three iterations per repetition, since each one loads the whole pack twice.
  Repeated(b)->Iterations(3)->Unit(benchmark::kMillisecond);
});

void BM_GetJiebaCandidatesPerPosition(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  ChineseResourcePack pack;
  if (pack.Load(*f.common) != 0) {
    state.SkipWithError("load failed");
    return;
  }
  std::vector<kelvora::tts::Utf8CodePoint> codepoints;
  kelvora::tts::DecodeUtf8(f.text, &codepoints);
  std::vector<kelvora::tts::JiebaCandidate> candidates;
  size_t found = 0;
  for (auto _ : state) {
    // One candidate lookup for every code point position of the 1 MiB text, scanning to its end.
    for (size_t start = 0; start < codepoints.size(); ++start) {
      pack.GetJiebaCandidates(f.text, codepoints, start, codepoints.size(), &candidates);
      // Summed so that the lookups have a visible result.
      found += candidates.size();
    }
  }
  benchmark::DoNotOptimize(found);
  // Items are code point positions: the code points per pass times the iterations.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codepoints.size()));
}
BENCHMARK(BM_GetJiebaCandidatesPerPosition)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
