// The Chinese frontend's benchmarks that call a component once per Han run:
// the runs of Debian's fortunes-zh, and the timing of one pass over them.
#ifndef BENCH_HAN_RUNS_H_
#define BENCH_HAN_RUNS_H_

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sdk/kelvora/tts/offline/internal/frontend/pinyin_syllable.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tts/jieba_data_pack.h"

namespace tamrel::bench {

struct HanRun {
  std::string text;
  std::vector<kelvora::tts::Utf8CodePoint> codepoints;
  std::vector<kelvora::tts::PinyinSyllable> syllables;  // filled by the benchmark when it needs them
};

// What the timing below reads of a benchmark's fixture.
struct HanRunsFixture {
  std::string error;  // set when the fixture could not be made
  std::vector<HanRun> runs;
  size_t characters = 0;
};

// The fortunes' pure-Han runs, decoded, until they hold at least `characters`
// code points; `*total` gets their count. Empty when the file is missing.
inline std::vector<HanRun> FortuneRuns(size_t characters, size_t* total) {
  std::vector<HanRun> runs;
  *total = 0;
  for (std::string& text : kelvora::tts::test::FortuneHanRuns(characters)) {
    HanRun& run = runs.emplace_back();
    run.text = std::move(text);
    kelvora::tts::DecodeUtf8(run.text, &run.codepoints);
    *total += run.codepoints.size();
  }
  return runs;
}

// Seconds per pass of `pass` (fixture, run) over every run of `f.runs`; 0
// when the fixture holds an error, which skips the benchmark.
template <typename Fixture, typename Pass>
double SecondsPerRunsPass(benchmark::State& state, Fixture& f, Pass pass) {
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return 0;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& run : f.runs) {
      if (pass(f, run) != 0)
        state.SkipWithError("a run failed");
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds / static_cast<double>(state.iterations());
}

}  // namespace tamrel::bench

#endif  // BENCH_HAN_RUNS_H_
