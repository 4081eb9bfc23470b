// Float/int16 sample conversion on one 20 ms 48 kHz mono frame (960
// samples): the vector path against the per-sample loop it must match.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/engine2/sample_conversion.h"

namespace {

constexpr size_t kFrameSamples = 960;

// Amplitude 0.8 keeps every sample inside [-1, 1], with headroom on both sides.
std::vector<float> FloatFrame() {
  std::vector<float> frame(kFrameSamples);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = 0.8f * std::sin(static_cast<float>(i) * 0.13f);
  return frame;
}

std::vector<int16_t> S16Frame() {
  std::vector<int16_t> frame(kFrameSamples);
  // Peak 20000 stays below the int16 limit of 32767, so the cast never overflows.
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<int16_t>(20000.0 * std::sin(static_cast<double>(i) * 0.13));
  return frame;
}

// The converter and the frame maker are template arguments, so each registration is its own
// function with a direct, inlinable call.
template <typename In, typename Out, void (*Convert)(const In*, size_t, Out*),
          std::vector<In> (*MakeFrame)()>
void BM_Convert(benchmark::State& state) {
  // Frames are built before the timed loop, so only the conversion is measured.
  const std::vector<In> in = MakeFrame();
  std::vector<Out> out(in.size());
  for (auto _ : state) {
    Convert(in.data(), in.size(), out.data());
    // These keep the compiler from dropping the writes to out as dead stores.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Items are samples, 960 per iteration, so the rate reads as samples per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

using tamrel::audio::FloatToS16;
using tamrel::audio::FloatToS16Loop;
using tamrel::audio::S16ToFloat;
using tamrel::audio::S16ToFloatLoop;

// Each conversion's vector and loop variants share a prefix, so they sit side by side in the
// report.
BENCHMARK(BM_Convert<float, int16_t, FloatToS16, FloatFrame>)->Name("BM_FloatToS16/vector");
BENCHMARK(BM_Convert<float, int16_t, FloatToS16Loop, FloatFrame>)->Name("BM_FloatToS16/loop");
BENCHMARK(BM_Convert<int16_t, float, S16ToFloat, S16Frame>)->Name("BM_S16ToFloat/vector");
BENCHMARK(BM_Convert<int16_t, float, S16ToFloatLoop, S16Frame>)->Name("BM_S16ToFloat/loop");

}  // namespace
