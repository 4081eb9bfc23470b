// The volume adjuster on 20 ms 48 kHz stereo blocks of a full-scale sine, at
// volumes 80 and 100 (the Q16 gain stage alone) and 120 and 150 (peak
// measurement, the zero-crossing switch and the soft limiter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/engine2/volume_adjuster.h"

namespace {

using tamrel::audio::AudioFormat;
using tamrel::audio::LogVolumeAdjuster;

void BM_VolumeAdjuster(benchmark::State& state) {
  constexpr size_t kInstants = 960;
  std::vector<int16_t> source(2 * kInstants);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<int16_t>(30000.0 * std::sin(static_cast<double>(i / 2) * 0.13));
  const AudioFormat format{48000, 2, 99};
  LogVolumeAdjuster adjuster;
  adjuster.SetVolume(static_cast<int32_t>(state.range(0)));
  std::vector<int16_t> block = source;
  // Each round restores the block first (a 3840-byte copy, included).
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), block.begin());
    adjuster.Process(block.size() * 2, block.data(), &format);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations() * block.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VolumeAdjuster)->Arg(80)->Arg(100)->Arg(120)->Arg(150);

}  // namespace
