// The text frontend's Convert per synthesis group of 80 Han characters and
// «。» (the pure-Han runs of Debian's fortunes-zh, joined and cut), with the
// Chinese G2P at the engine's strategy 2 on python3-jieba's lexicon and models
// converted into the pack, over a voice map holding every symbol the groups
// read. Beside it, the steps Convert takes, each timed alone per group on the
// same groups: cutting into language runs, the Chinese text rules of the runs,
// the G2P of the rules' output, and assembling its tokens. Each reports the
// p50 and p99 of its per-group times in microseconds, on the wall clock and
// on the thread's CPU clock (which a busy machine's preemption leaves out).
#include <time.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/call_time_percentile.h"
#include "bench/han_runs.h"
#include "bench/han_runs_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/frontend.h"
#include "sdk/kelvora/tts/offline/internal/frontend/language_run_builder.h"
#include "testing/tts/fixture_voice.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::FrontendOutput;
using kelvora::tts::G2pResult;
using kelvora::tts::LanguageRun;

constexpr size_t kGroupCharacters = 80;
constexpr size_t kGroups = 400;
// The offline engine's strategy.
constexpr int32_t kSegmentationStrategy = 2;

struct Group {
  std::vector<std::string> segments;  // one
  std::vector<LanguageRun> runs;     // what the run builder makes of it
  std::vector<std::string> ruled;    // the Chinese text rules' output per run
  std::vector<G2pResult> results;    // the G2P's per run
};

struct Fixture {
  std::string error;
  std::vector<Group> groups;
  kelvora::tts::LanguageRunBuilder run_builder;
  kelvora::tts::ChineseTextNormalizer text_rules;
  kelvora::tts::ChineseG2P* g2p = nullptr;  // owned by the frontend
  kelvora::tts::Frontend frontend;
};

std::unique_ptr<kelvora::tts::ChineseG2P> MakeG2p(const kelvora::tts::CommonResourcePack& pack) {
  auto g2p = std::make_unique<kelvora::tts::ChineseG2P>();
  g2p->set_segmentation_strategy(kSegmentationStrategy);
  return g2p->Initialize(&pack) == 0 ? std::move(g2p) : nullptr;
}

// The groups' steps, one after another as Convert takes them; every phoneme
// the G2P gave goes into `symbols`.
std::string Prepare(Fixture* f, std::set<std::string>* symbols) {
  for (Group& group : f->groups) {
    if (f->run_builder.Build(group.segments[0], &group.runs) != 0)
      return "the run builder failed";
    for (const LanguageRun& run : group.runs) {
      std::string ruled;
      G2pResult result;
      if (run.language != kelvora::tts::LanguageRunBuilder::kChinese ||
          f->text_rules.Normalize(run.text, false, &ruled) != 0 ||
          f->g2p->Convert(ruled, &result) != 0)
        return "a run is not Chinese or did not convert";
      symbols->insert(result.phonemes.begin(), result.phonemes.end());
      group.ruled.push_back(std::move(ruled));
      group.results.push_back(std::move(result));
    }
  }
  return "";
}

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    size_t characters = 0;
    const std::vector<HanRun> runs = FortuneRuns(kGroups * kGroupCharacters, &characters);
    kelvora::tts::ChineseResourcePack jieba_pack;
    kelvora::tts::JiebaSegmenter jieba;
    const std::unique_ptr<kelvora::tts::CommonResourcePack> common =
        BuildHanRunsPack(runs, &jieba_pack, &jieba);
    std::unique_ptr<kelvora::tts::ChineseG2P> g2p = common ? MakeG2p(*common) : nullptr;
    if (!g2p) {
      f->error = "no fortunes, or the pack or the G2P did not load";
      return f;
    }
    std::string text;
    size_t in_text = 0;
    for (const HanRun& run : runs) {
      for (const kelvora::tts::Utf8CodePoint& cp : run.codepoints) {
        text += run.text.substr(cp.byte_offset, cp.byte_length);
        if (++in_text == kGroupCharacters && f->groups.size() < kGroups) {
          f->groups.push_back({{text + "。"}, {}, {}, {}});
          text.clear();
          in_text = 0;
        }
      }
    }
    f->g2p = g2p.get();
    std::set<std::string> symbols;
    f->error = Prepare(f, &symbols);
    const kelvora::tts::test::FixtureVoice voice({symbols.begin(), symbols.end()});
    kelvora::tts::PhonemeIdMap map;
    std::unique_ptr<kelvora::tts::G2P> owned = std::move(g2p);
    if (f->error.empty() &&
        (!voice.Build(&map) || f->frontend.Initialize(map, std::move(owned), nullptr) != 0))
      f->error = "the frontend did not initialise";
    return f;
  }();
  return *fixture;
}

int64_t ThreadCpuNs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Times `step` (fixture, group) once per group, every group per iteration,
// and reports the percentiles of those times.
template <typename Step>
void PerGroup(benchmark::State& state, Step step) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  std::vector<int64_t> wall_ns;
  std::vector<int64_t> cpu_ns;
  for (auto _ : state) {
    for (Group& group : f.groups) {
      const auto start = std::chrono::steady_clock::now();
      const int64_t cpu_start = ThreadCpuNs();
      const int code = step(f, group);
      cpu_ns.push_back(ThreadCpuNs() - cpu_start);
      wall_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
      if (code != 0)
        state.SkipWithError("a group failed");
    }
  }
  state.counters["p50_us"] = ::bench::CallTimePercentile(wall_ns, 0.50) / 1000.0;
  state.counters["p99_us"] = ::bench::CallTimePercentile(wall_ns, 0.99) / 1000.0;
  state.counters["cpu_p50_us"] = ::bench::CallTimePercentile(cpu_ns, 0.50) / 1000.0;
  state.counters["cpu_p99_us"] = ::bench::CallTimePercentile(cpu_ns, 0.99) / 1000.0;
}

void BM_Convert(benchmark::State& state) {
  FrontendOutput output;
  PerGroup(state, [&output](Fixture& f, const Group& group) {
    return f.frontend.Convert(group.segments, &output);
  });
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LanguageRuns(benchmark::State& state) {
  std::vector<LanguageRun> runs;
  PerGroup(state, [&runs](Fixture& f, const Group& group) {
    return f.run_builder.Build(group.segments[0], &runs);
  });
}
BENCHMARK(BM_LanguageRuns)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ChineseTextRules(benchmark::State& state) {
  std::string ruled;
  PerGroup(state, [&ruled](Fixture& f, const Group& group) {
    for (const LanguageRun& run : group.runs) {
      if (const int code = f.text_rules.Normalize(run.text, false, &ruled); code != 0)
        return code;
    }
    return 0;
  });
}
BENCHMARK(BM_ChineseTextRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_G2p(benchmark::State& state) {
  G2pResult result;
  PerGroup(state, [&result](Fixture& f, const Group& group) {
    for (const std::string& ruled : group.ruled) {
      if (const int code = f.g2p->Convert(ruled, &result); code != 0)
        return code;
    }
    return 0;
  });
}
BENCHMARK(BM_G2p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TokenAssembly(benchmark::State& state) {
  FrontendOutput output;
  PerGroup(state, [&output](Fixture& f, const Group& group) {
    output = FrontendOutput();
    for (const G2pResult& result : group.results) {
      if (const int code = f.frontend.AppendG2pTokens(result, 0, &output); code != 0)
        return code;
    }
    return 0;
  });
}
BENCHMARK(BM_TokenAssembly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace tamrel::bench
