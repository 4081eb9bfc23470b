// Loading the English tables of a pack that holds Debian festlex-cmu's whole
// dictionary (converted by the test kit's script) and the model's tensors of
// their full shapes, with the heap the load adds; and one CMU lookup per word
// beside std::lower_bound over a sorted std::vector<std::string> of the same
// words (the plain bisection's floor), round by round.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/peer_comparison.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"
#include "testing/tts/cmu_section_fixture.h"
#include "testing/tts/english_pack_writer.h"
#include "testing/tts/pack_builder.h"

namespace tamrel::bench {
namespace {

using kelvora::tts::CommonResourcePack;
using kelvora::tts::EnglishResourcePack;

struct Fixture {
  base::FilePath dir;
  std::unique_ptr<CommonResourcePack> common;
  std::vector<std::string> words;   // sorted, as the section holds them
  std::vector<std::string> probes;  // the same words, shuffled
  std::string error;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    kelvora::tts::test::CmuSectionFixture cmu;
    if (!base::CreateNewTempDirectory("english_pack_bench_", &f->dir) ||
        !kelvora::tts::test::ReadCmuSection(&cmu)) {
      f->error = "the CMU section was not made";
      return f;
    }
    kelvora::tts::test::EnglishPackWriter pack;
    pack.Replace(kelvora::tts::kCmuDictionarySection, cmu.section);
    kelvora::tts::test::PackBuilder builder(f->dir);
    pack.AddTo(&builder);
    f->common = builder.Build();
    if (!f->common) {
      f->error = "the pack did not build";
      return f;
    }
    for (const auto& [word, ids] : cmu.first_pronunciations)
      f->words.push_back(word);
    f->probes = f->words;
    std::shuffle(f->probes.begin(), f->probes.end(), std::mt19937(7));
    return f;
  }();
  return *fixture;
}

void BM_EnglishPackLoad(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  size_t added_bytes = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto pack = std::make_unique<EnglishResourcePack>();
    const auto start = std::chrono::steady_clock::now();
    if (pack->Load(*f.common) != 0)
      state.SkipWithError("load failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    added_bytes = mallinfo2().uordblks - before;
  }
  state.counters["added_MB"] = static_cast<double>(added_bytes) / 1e6;
}
BENCHMARK(BM_EnglishPackLoad)->Apply([](benchmark::internal::Benchmark* b) {
  Repeated(b)->Iterations(3)->Unit(benchmark::kMillisecond);
});

// Every word of the dictionary once per round, in a shuffled order.
void BM_FindCmuPronunciationPerWord(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  EnglishResourcePack pack;
  if (pack.Load(*f.common) != 0) {
    state.SkipWithError("load failed");
    return;
  }
  PeerComparison comparison;
  std::vector<uint16_t> ids;
  size_t found = 0;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (const std::string& word : f.probes)
            found += pack.FindCmuPronunciation(word, &ids) ? ids.size() : 0;
        },
        [&] {
          for (const std::string& word : f.probes) {
            auto it = std::lower_bound(f.words.begin(), f.words.end(), word);
            found += it != f.words.end() && *it == word ? it->size() : 0;
          }
        });
  }
  benchmark::DoNotOptimize(found);
  comparison.Report(state, static_cast<int64_t>(f.probes.size()));
}
BENCHMARK(BM_FindCmuPronunciationPerWord)->Apply([](benchmark::internal::Benchmark* b) {
  Repeated(b)->Iterations(5)->Unit(benchmark::kMillisecond);
});

}  // namespace
}  // namespace tamrel::bench
