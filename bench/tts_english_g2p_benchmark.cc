// EnglishG2P::Convert in words per second beside espeak-ng's phoneme output
// (`espeak-ng -q -x`, Debian's, run as a child process per round: process
// start and voice load included) on the same text:
// - 100,000 words of English prose (Debian's fortunes) that the CMU
//   dictionary holds, in runs of at most 240 letters as the frontend's groups
//   give them;
// - 1,000 made-up words that no table holds, read by the model (seeded random
//   weights of the real shapes, so the decoder runs its full length).
// The pack: festlex-cmu's dictionary converted (cmu_pack_section.py) over the
// test kit's hand-written tables, through the real archive and loader.
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/peer_comparison.h"
#include "bench/tts_text_corpus.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_g2p.h"
#include "testing/net/child_program.h"
#include "testing/tts/cmu_section_fixture.h"
#include "testing/tts/english_fixture_pack.h"
#include "testing/tts/fixture_voice.h"
#include "testing/tts/pack_builder.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::EnglishG2P;
using kelvora::tts::G2pResult;

// Both row sets hold 100,000 and 1,000 words before cutting, and each set is cut into runs of at
// most 240 letters.
constexpr size_t kProseWords = 100000;
constexpr size_t kMadeUpWords = 1000;
constexpr size_t kRunLetters = 240;

// Built once by Make() and shared by both benchmarks, so the pack, the G2P and both input files
// are made only once.
struct Fixture {
  base::FilePath dir;
  std::unique_ptr<kelvora::tts::CommonResourcePack> pack;
  EnglishG2P g2p;
  std::vector<std::string> prose_runs;
  // The count KnownWords actually took. This can be fewer than kProseWords if the prose runs out,
  // and it is the word count the rates are figured on.
  size_t prose_words = 0;
  std::vector<std::string> made_up_runs;
  std::string prose_file;
  std::string made_up_file;
  // Empty when the fixture is ready. Otherwise it is the first step that failed, and every field
  // after that step stays empty.
  std::string error;
};

// Whitespace-separated pieces of `text` whose word (edge marks stripped,
// lower-cased) `known` holds, up to `count` of them.
std::string KnownWords(const std::string& text, const std::set<std::string>& known,
                       size_t count, size_t* taken_out) {
  // Keeps each matching piece as it stood, edge marks included, so the G2P sees the prose's
  // punctuation while only the stripped word is checked.
  std::string out;
  size_t taken = 0;
  size_t start = 0;
  while (start < text.size() && taken < count) {
    size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string::npos)
      end = text.size();
    const std::string piece = text.substr(start, end - start);
    start = end + 1;
    // Two separators in a row give an empty piece, and a piece of marks alone finds no letter. In
    // both cases first is npos, and the piece is skipped without counting.
    const size_t first = piece.find_first_not_of(",.;:!?\"()'");
    const size_t last = piece.find_last_not_of(",.;:!?\"()'");
    if (first == std::string::npos)
      continue;
    std::string word = piece.substr(first, last - first + 1);
    // Lower-cases ASCII only: 'A' + 32 is 'a'. Other bytes pass unchanged, so a word with
    // non-ASCII letters is kept only if the set holds it in that exact form.
    for (char& c : word)
      c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (!known.count(word))
      continue;
    out += piece + " ";
    ++taken;
  }
  *taken_out = taken;
  return out;
}

bool WriteRuns(const std::vector<std::string>& runs, const std::string& path) {
  // The stream's state after the last write is the result, so a failed open or a failed write both
  // return false.
  std::ofstream out(path);
  for (const std::string& run : runs)
    out << run << "\n";
  return static_cast<bool>(out);
}

Fixture* Make() {
  // Every failure still returns the fixture, with error set, so Get() caches it once and
  // RunConvert can report the reason.
  auto* f = new Fixture;
  if (!base::CreateNewTempDirectory("english_g2p_bench_", &f->dir)) {
    f->error = "no temporary folder";
    return f;
  }
  kelvora::tts::test::CmuSectionFixture cmu;
  if (!kelvora::tts::test::ReadCmuSection(&cmu)) {
    f->error = "festlex-cmu could not be converted";
    return f;
  }
  kelvora::tts::test::EnglishPackWriter writer = kelvora::tts::test::EnglishFixturePack();
  writer.Replace(kelvora::tts::kCmuDictionarySection, cmu.section);
  // Takes the tensors of a default-built EnglishPackWriter in place of the fixture pack's, and
  // keeps the fixture pack's tables.
  writer.tensors = kelvora::tts::test::EnglishPackWriter().tensors;
  kelvora::tts::test::PackBuilder builder(f->dir);
  writer.AddTo(&builder);
  f->pack = builder.Build();
  kelvora::tts::PhonemeIdMap voice;
  if (!f->pack || !kelvora::tts::test::FixtureVoice().Build(&voice) ||
      f->g2p.Initialize(*f->pack, voice) != 0) {
    f->error = "the English G2P did not initialise";
    return f;
  }

  // The words the dictionary section holds. Prose pieces outside this set are dropped, and made-up
  // words inside it are rejected.
  std::set<std::string> known;
  for (const auto& [word, ids] : cmu.first_pronunciations)
    known.insert(word);
  const std::string prose = KnownWords(EnglishProse(), known, kProseWords, &f->prose_words);
  f->prose_runs = EnglishRuns(prose, kRunLetters);

  // A fixed seed gives the same made-up words on every run, so rounds and runs compare like for
  // like.
  std::mt19937 random(7);
  std::string made_up;
  for (size_t n = 0; n < kMadeUpWords;) {
    std::string word;
    // The length is 5 + random() % 6, that is 5 to 10 letters. For example, a remainder of 3 makes
    // an 8-letter word.
    for (size_t length = 5 + random() % 6; word.size() < length;)
      word.push_back(static_cast<char>('a' + random() % 26));
    // A rejected word does not advance n, so the loop keeps drawing until 1,000 words are
    // accepted.
    if (known.count(word) || word.find('q') != std::string::npos)
      continue;
    made_up += word + " ";
    ++n;
  }
  f->made_up_runs = EnglishRuns(made_up, kRunLetters);

  f->prose_file = f->dir.Append("prose.txt").value();
  f->made_up_file = f->dir.Append("made_up.txt").value();
  if (!WriteRuns(f->prose_runs, f->prose_file) || !WriteRuns(f->made_up_runs, f->made_up_file))
    f->error = "the peer's input could not be written";
  return f;
}

Fixture& Get() {
  // Built on first use and never freed. A failed build is cached like a good one.
  static Fixture* const fixture = Make();
  return *fixture;
}

void RunConvert(benchmark::State& state, const std::vector<std::string>& runs,
                const std::string& file, size_t words) {
  Fixture& f = Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  G2pResult result;
  // Once a conversion fails, the && stops calling Convert and the later peer runs, and the
  // benchmark is skipped after the loop.
  bool ok = true;
  size_t phonemes = 0;
  PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          // Reset each round, so the counter reports one round's phoneme total and not the sum
          // over iterations.
          phonemes = 0;
          for (const std::string& run : runs) {
            ok = ok && f.g2p.Convert(run, &result) == 0;
            phonemes += result.phonemes.size();
          }
        },
        [&] {
          ok = ok && test::RunProgram({"/usr/bin/espeak-ng", "-q", "-x", "-f", file},
                                      f.dir.Append("espeak.out").value());
        });
    // Removes the peer's output each round, so the next run writes a fresh file.
    base::DeleteFile(f.dir.Append("espeak.out"));
  }
  if (!ok) {
    state.SkipWithError("a conversion failed");
    return;
  }
  comparison.Report(state, static_cast<int64_t>(words));
  const double ours_ns = state.counters["ours_ns"];
  const double peer_ns = state.counters["peer_ns"];
  // Turns the nanosecond counters Report leaves into per-second rates. For example, 2,000 ns gives
  // 500,000 per second. A zero time gives 0 instead of a division by zero.
  state.counters["words_per_s"] = ours_ns > 0 ? 1e9 / ours_ns : 0;
  state.counters["peer_words_per_s"] = peer_ns > 0 ? 1e9 / peer_ns : 0;
  state.counters["phonemes"] = static_cast<double>(phonemes);
}

void BM_ConvertCmuWords(benchmark::State& state) {
  // Get() builds the fixture before RunConvert checks it. On a failed build the runs are empty and
  // RunConvert skips with the stored error.
  RunConvert(state, Get().prose_runs, Get().prose_file, Get().prose_words);
}
// A single iteration covers about 100,000 words, while the smaller made-up set runs three.
BENCHMARK(BM_ConvertCmuWords)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConvertMadeUpWords(benchmark::State& state) {
  RunConvert(state, Get().made_up_runs, Get().made_up_file, kMadeUpWords);
}
BENCHMARK(BM_ConvertMadeUpWords)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
