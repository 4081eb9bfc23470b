// Jieba segmentation of 1 MB of Han text (the pure-Han runs of Debian's
// fortunes-zh, one per line, repeated) with python3-jieba's real lexicon and
// models converted into the pack, beside python3-jieba itself on the same
// bytes: jieba_speed_peer.py initialises jieba first and times only
// jieba.cut(text, HMM=True), jieba.cut_for_search(text) and
// jieba.posseg.cut(text). Reports MB/s of both and the speed-up (ours over
// jieba's time, above 1: we are faster), by wall time and by CPU time (ours:
// this thread's; jieba's: its process's), which holds on a busy machine.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/jieba_data_pack.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::ChineseResourcePack;
using kelvora::tts::CodepointSpan;
using kelvora::tts::JiebaSegmenter;
using kelvora::tts::TaggedSpan;
using kelvora::tts::Utf8CodePoint;

// Shared state built once for all three benchmarks: the pack and the segmenter over it, the text
// and its decoded code points, and python3-jieba's wall and CPU seconds for cut, cut_for_search
// and posseg.cut, in that order. A non-empty error makes every benchmark skip before it reads any
// other field.
struct Fixture {
  std::string error;
  ChineseResourcePack pack;
  JiebaSegmenter segmenter;
  std::string text;
  std::vector<Utf8CodePoint> codepoints;
  // These stay zero unless the peer's times file yields all six numbers; any failure sets error,
  // so Run never divides by them.
  double jieba_cut_seconds = 0;
  double jieba_search_seconds = 0;
  double jieba_pos_seconds = 0;
  double jieba_cut_cpu_seconds = 0;
  double jieba_search_cpu_seconds = 0;
  double jieba_pos_cpu_seconds = 0;
};

// Counts CPU time of the calling thread alone, so work on other threads or processes does not
// inflate our figure, unlike wall time.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fixture is built by the first call only, through a function-local static, and is not freed,
// so it stays valid for every later benchmark. Early returns leave error set and the remaining
// fields empty.
Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    const std::string sections = kelvora::tts::test::JiebaSectionsDir();
    const std::string lines = kelvora::tts::test::FortuneHanLines();
    if (lines.empty()) {
      f->error = "no fortunes";
      return f;
    }
    kelvora::tts::test::ChinesePackWriter writer;
    // The writer gets one character reading and one sandhi entry. A non-empty string from
    // LoadJiebaDataPack or a non-zero Initialize counts as failure, and Initialize runs only once
    // the pack has loaded.
    writer.characters = {{U'中', {"zhong1"}}};
    writer.sandhi_lists = {{{"东西"}, {"东西"}}};
    if (!kelvora::tts::test::LoadJiebaDataPack(writer, &f->pack).empty() ||
        f->segmenter.Initialize(&f->pack) != 0) {
      f->error = "the pack did not load";
      return f;
    }
    // The Han lines are repeated to at least 1 MiB, then cut just after the last newline at or
    // before byte 1,048,576. If lines were 300,000 bytes, four copies give 1,200,000 bytes and the
    // cut keeps three whole copies plus the complete lines of the fourth that end by that byte.
    while (f->text.size() < (1 << 20))
      f->text += lines;
    f->text.resize(f->text.rfind('\n', 1 << 20) + 1);
    // The code points index into text, and Segment takes both together.
    kelvora::tts::DecodeUtf8(f->text, &f->codepoints);

    // The directory name carries the process id, so concurrent runs do not share files. It is
    // removed below whether the peer succeeded or not.
    const std::string dir = "/tmp/jieba_bench_" + std::to_string(getpid());
    base::CreateDirectory(base::FilePath(dir));
    const std::string text_path = dir + "/text.txt";
    const std::string times_path = dir + "/times.txt";
    std::string times;
    // Each step runs only if the one before it succeeded. The times file must hold exactly six
    // numbers: three wall times, then three CPU times.
    if (!base::WriteFile(base::FilePath(text_path), f->text) ||
        !tamrel::test::RunProgram({"/usr/bin/python3",
                                   base::test::SourcePath("bench/jieba_speed_peer.py"), sections,
                                   text_path, times_path},
                                  dir + "/peer.log") ||
        !base::ReadFileToString(base::FilePath(times_path), &times) ||
        sscanf(times.c_str(), "%lf %lf %lf %lf %lf %lf", &f->jieba_cut_seconds,
               &f->jieba_search_seconds, &f->jieba_pos_seconds, &f->jieba_cut_cpu_seconds,
               &f->jieba_search_cpu_seconds, &f->jieba_pos_cpu_seconds) != 6)
      f->error = "jieba_speed_peer.py failed";
    base::DeletePathRecursively(base::FilePath(dir));
    return f;
  }();
  return *fixture;
}

template <typename Word, typename Cut>
void Run(benchmark::State& state, double peer_seconds, double peer_cpu_seconds, Cut cut) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // One untimed run sizes the output, as for a caller that reuses it.
  std::vector<Word> words;
  // The return value of this warm-up call is not checked; only the timed calls can skip the
  // benchmark.
  cut(f, &words);
  double seconds = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    // Only the cut call is timed, by wall clock and by thread CPU, summed over iterations and
    // averaged below.
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadCpuSeconds();
    if (cut(f, &words) != 0)
      state.SkipWithError("segmentation failed");
    benchmark::DoNotOptimize(words.data());
    cpu_seconds += ThreadCpuSeconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Decimal megabytes: the roughly 1 MiB text is about 1.05 MB. At 0.05 s per run ours_MBps is
  // about 21, and if jieba took 1.0 s, speedup is 20.
  const double megabytes = static_cast<double>(f.text.size()) / 1e6;
  const double per_run = seconds / static_cast<double>(state.iterations());
  const double cpu_per_run = cpu_seconds / static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = megabytes / per_run;
  state.counters["jieba_MBps"] = megabytes / peer_seconds;
  state.counters["speedup"] = peer_seconds / per_run;
  state.counters["ours_cpu_MBps"] = megabytes / cpu_per_run;
  state.counters["jieba_cpu_MBps"] = megabytes / peer_cpu_seconds;
  state.counters["cpu_speedup"] = peer_cpu_seconds / cpu_per_run;
}

void BM_Segment(benchmark::State& state) {
  // The whole text is segmented as one range of code points, from 0 to the end.
  Run<CodepointSpan>(state, Shared().jieba_cut_seconds, Shared().jieba_cut_cpu_seconds, [](Fixture& f, std::vector<CodepointSpan>* words) {
    return f.segmenter.Segment(f.text, f.codepoints, 0, f.codepoints.size(), words);
  });
}
// With at least two seconds per benchmark, the pass over the megabyte repeats often enough to give
// a stable average.
BENCHMARK(BM_Segment)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SegmentForSearch(benchmark::State& state) {
  Run<CodepointSpan>(state, Shared().jieba_search_seconds, Shared().jieba_search_cpu_seconds, [](Fixture& f, std::vector<CodepointSpan>* words) {
    return f.segmenter.SegmentForSearch(f.text, f.codepoints, 0, f.codepoints.size(), words);
  });
}
BENCHMARK(BM_SegmentForSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SegmentWithPos(benchmark::State& state) {
  Run<TaggedSpan>(state, Shared().jieba_pos_seconds, Shared().jieba_pos_cpu_seconds, [](Fixture& f, std::vector<TaggedSpan>* words) {
    return f.segmenter.SegmentWithPos(f.text, f.codepoints, 0, f.codepoints.size(), words);
  });
}
BENCHMARK(BM_SegmentWithPos)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tamrel::bench
