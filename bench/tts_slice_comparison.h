// Times a text step over every slice of a corpus beside a floor step over the
// same slices (PeerComparison: "ratio" is the step's time over the floor's)
// and reports bytes per second.
#ifndef BENCH_TTS_SLICE_COMPARISON_H_
#define BENCH_TTS_SLICE_COMPARISON_H_

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/peer_comparison.h"
#include "bench/tts_text_corpus.h"

namespace tamrel::bench {

template <typename Step, typename Floor>
void CompareOverSlices(benchmark::State& state, const std::vector<std::string>& slices,
                       Step&& step, Floor&& floor) {
  PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          for (const std::string& slice : slices)
            step(slice);
        },
        [&] {
          for (const std::string& slice : slices)
            floor(slice);
        });
  }
  comparison.Report(state, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(slices)));
}

}  // namespace tamrel::bench

#endif  // BENCH_TTS_SLICE_COMPARISON_H_
