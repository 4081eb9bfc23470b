// Jieba segmentation of 1 MB of Han text (the pure-Han runs of Debian's
// fortunes-zh, one per line, repeated) with python3-jieba's real lexicon and
// models converted into the pack, beside python3-jieba itself on the same
// bytes: jieba_speed_peer.py initialises jieba first and times only
// jieba.cut(text, HMM=True), jieba.cut_for_search(text) and
// jieba.posseg.cut(text). Reports MB/s of both and the speed-up (ours over
// jieba's time, above 1: we are faster).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tts/chinese_pack_writer.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::ChineseResourcePack;
using kelvora::tts::ChineseResourcePackTestPeer;
using kelvora::tts::CodepointSpan;
using kelvora::tts::JiebaSegmenter;
using kelvora::tts::TaggedSpan;
using kelvora::tts::Utf8CodePoint;

constexpr char kFortunes[] = "/usr/share/games/fortunes/chinese";

struct Fixture {
  std::string error;
  ChineseResourcePack pack;
  JiebaSegmenter segmenter;
  std::string text;
  std::vector<Utf8CodePoint> codepoints;
  double jieba_cut_seconds = 0;
  double jieba_search_seconds = 0;
  double jieba_pos_seconds = 0;
};

// The pure-Han runs of the fortunes, one per line.
std::string HanLines(const std::string& fortunes) {
  std::vector<Utf8CodePoint> cps;
  std::string lines;
  std::string run;
  size_t start = 0;
  while (start < fortunes.size()) {
    size_t end = fortunes.find('\n', start);
    if (end == std::string::npos)
      end = fortunes.size();
    const std::string line = fortunes.substr(start, end - start);
    start = end + 1;
    if (kelvora::tts::DecodeUtf8(line, &cps) != 0)
      continue;
    for (size_t i = 0; i <= cps.size(); ++i) {
      if (i < cps.size() && kelvora::tts::IsJiebaHan(cps[i].codepoint)) {
        run += line.substr(cps[i].byte_offset, cps[i].byte_length);
      } else if (!run.empty()) {
        lines += run + "\n";
        run.clear();
      }
    }
  }
  return lines;
}

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    const std::string sections = base::test::BuildPath("testing/tts/jieba_sections");
    std::string lexicon, hmm, pos, fortunes;
    if (!base::ReadFileToString(base::FilePath(sections + "/lexicon.bin"), &lexicon) ||
        !base::ReadFileToString(base::FilePath(sections + "/hmm.bin"), &hmm) ||
        !base::ReadFileToString(base::FilePath(sections + "/pos.bin"), &pos) ||
        !base::ReadFileToString(base::FilePath(kFortunes), &fortunes)) {
      f->error = "no jieba sections or fortunes";
      return f;
    }
    kelvora::tts::test::ChinesePackWriter writer;
    writer.characters = {{U'中', {"zhong1"}}};
    writer.lexicon = {{"中", 1, "n"}};
    for (int state = 0; state < 4; ++state)
      writer.hmm_emissions[state] = {{U'中', -1.0}};
    writer.pos_states = {{3, "n", -1.0}};
    writer.sandhi_lists = {{{"东西"}, {"东西"}}};
    std::map<uint32_t, std::string> pack_sections = writer.Sections();
    pack_sections[kelvora::tts::kJiebaLexiconSection] = lexicon;
    pack_sections[kelvora::tts::kJiebaHmmSection] = hmm;
    pack_sections[kelvora::tts::kJiebaPosModelSection] = pos;
    if (ChineseResourcePackTestPeer::Load(&f->pack, pack_sections) != 0 ||
        f->segmenter.Initialize(&f->pack) != 0) {
      f->error = "the pack did not load";
      return f;
    }
    const std::string lines = HanLines(fortunes);
    while (f->text.size() < (1 << 20))
      f->text += lines;
    f->text.resize(f->text.rfind('\n', 1 << 20) + 1);
    kelvora::tts::DecodeUtf8(f->text, &f->codepoints);

    const std::string dir = "/tmp/jieba_bench_" + std::to_string(getpid());
    base::CreateDirectory(base::FilePath(dir));
    const std::string text_path = dir + "/text.txt";
    const std::string times_path = dir + "/times.txt";
    std::string times;
    if (!base::WriteFile(base::FilePath(text_path), f->text) ||
        !tamrel::test::RunProgram({"/usr/bin/python3",
                                   base::test::SourcePath("bench/jieba_speed_peer.py"), sections,
                                   text_path, times_path},
                                  dir + "/peer.log") ||
        !base::ReadFileToString(base::FilePath(times_path), &times) ||
        sscanf(times.c_str(), "%lf %lf %lf", &f->jieba_cut_seconds, &f->jieba_search_seconds,
               &f->jieba_pos_seconds) != 3)
      f->error = "jieba_speed_peer.py failed";
    base::DeletePathRecursively(base::FilePath(dir));
    return f;
  }();
  return *fixture;
}

template <typename Word, typename Cut>
void Run(benchmark::State& state, double peer_seconds, Cut cut) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // One untimed run sizes the output, as for a caller that reuses it.
  std::vector<Word> words;
  cut(f, &words);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (cut(f, &words) != 0)
      state.SkipWithError("segmentation failed");
    benchmark::DoNotOptimize(words.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double megabytes = static_cast<double>(f.text.size()) / 1e6;
  const double per_run = seconds / static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = megabytes / per_run;
  state.counters["jieba_MBps"] = megabytes / peer_seconds;
  state.counters["speedup"] = peer_seconds / per_run;
}

void BM_Segment(benchmark::State& state) {
  Run<CodepointSpan>(state, Shared().jieba_cut_seconds, [](Fixture& f, std::vector<CodepointSpan>* words) {
    return f.segmenter.Segment(f.text, f.codepoints, 0, f.codepoints.size(), words);
  });
}
BENCHMARK(BM_Segment)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SegmentForSearch(benchmark::State& state) {
  Run<CodepointSpan>(state, Shared().jieba_search_seconds, [](Fixture& f, std::vector<CodepointSpan>* words) {
    return f.segmenter.SegmentForSearch(f.text, f.codepoints, 0, f.codepoints.size(), words);
  });
}
BENCHMARK(BM_SegmentForSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SegmentWithPos(benchmark::State& state) {
  Run<TaggedSpan>(state, Shared().jieba_pos_seconds, [](Fixture& f, std::vector<TaggedSpan>* words) {
    return f.segmenter.SegmentWithPos(f.text, f.codepoints, 0, f.codepoints.size(), words);
  });
}
BENCHMARK(BM_SegmentWithPos)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tamrel::bench
