// The PCM tools on one 20 ms 48 kHz stereo frame (960 instants): each
// conversion kernel and the saturating add, vector path against the sample
// loop; and a push/pop cycle of the frame ring queue.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/engine2/audio_frame_operations.h"
#include "audio/engine2/audio_frame_ring_queue.h"

namespace {

using namespace tamrel::audio;

constexpr size_t kInstants = 960;

std::vector<int16_t> StereoFrame() {
  std::vector<int16_t> frame(2 * kInstants);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<int16_t>(20000.0 * std::sin(static_cast<double>(i) * 0.07));
  return frame;
}

// Runs `kernel` (source, destination) on a stereo source and a roomy output.
template <typename Kernel>
void RunKernel(benchmark::State& state, Kernel kernel) {
  const std::vector<int16_t> in = StereoFrame();
  std::vector<int16_t> out(4 * kInstants);
  for (auto _ : state) {
    kernel(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

template <void (*Downmix)(const int16_t*, size_t, bool, int16_t*)>
void BM_StereoToMono(benchmark::State& state) {
  RunKernel(state, [](const int16_t* in, int16_t* out) { Downmix(in, kInstants, false, out); });
}

template <void (*Duplicate)(const int16_t*, size_t, int16_t*)>
void BM_MonoToStereo(benchmark::State& state) {
  RunKernel(state, [](const int16_t* in, int16_t* out) { Duplicate(in, kInstants, out); });
}

template <void (*Extract)(const int16_t*, size_t, bool, int16_t*)>
void BM_ExtractChannel(benchmark::State& state) {
  RunKernel(state, [](const int16_t* in, int16_t* out) { Extract(in, kInstants, false, out); });
}

template <void (*Add)(const int16_t*, size_t, int16_t*)>
void BM_AddSaturated(benchmark::State& state) {
  RunKernel(state, [](const int16_t* in, int16_t* out) { Add(in, 2 * kInstants, out); });
}

BENCHMARK(BM_StereoToMono<DownmixStereo>)->Name("BM_StereoToMono/vector");
BENCHMARK(BM_StereoToMono<DownmixStereoLoop>)->Name("BM_StereoToMono/loop");
BENCHMARK(BM_MonoToStereo<DuplicateMono>)->Name("BM_MonoToStereo/vector");
BENCHMARK(BM_MonoToStereo<DuplicateMonoLoop>)->Name("BM_MonoToStereo/loop");
BENCHMARK(BM_ExtractChannel<ExtractStereoChannel>)->Name("BM_ExtractChannel/vector");
BENCHMARK(BM_ExtractChannel<ExtractStereoChannelLoop>)->Name("BM_ExtractChannel/loop");
BENCHMARK(BM_AddSaturated<AddSaturatedSamples>)->Name("BM_AddSaturated/vector");
BENCHMARK(BM_AddSaturated<AddSaturatedLoop>)->Name("BM_AddSaturated/loop");

// One 20 ms frame in, then taken out as two 10 ms halves: a copy on push and
// an assembled frame per half.
void BM_RingQueuePushPop(benchmark::State& state) {
  const std::vector<int16_t> samples = StereoFrame();
  AudioFrame frame(0, 48000, 2);
  frame.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  AudioFrameRingQueue queue;
  for (auto _ : state) {
    queue.Push(frame);
    benchmark::DoNotOptimize(queue.Pop(1920));
    benchmark::DoNotOptimize(queue.Pop(1920));
  }
}
BENCHMARK(BM_RingQueuePushPop);

}  // namespace
