// The system-audio loopback's stream delegate converting one 1024-frame
// stereo buffer of non-interleaved float into interleaved int16.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/engine2/audio_device2/mac/audio_loopback_recorder_sck.h"

namespace {

void BM_ConvertOneStereoBuffer(benchmark::State& state) {
  constexpr size_t kFrames = 1024;
  constexpr int32_t kChannels = 2;
  std::vector<float> planar(kFrames * kChannels);
  for (size_t i = 0; i < planar.size(); ++i)
    planar[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  std::vector<int16_t> interleaved(planar.size());
  // Built with an empty client. Here the wrapper is used only for its conversion method.
  auto wrapper = tamrel::audio::Kelvora_SCStreamDelegateWrapper::InitWithClient({});
  for (auto _ : state) {
    wrapper->ConvertNoninterleaveFloatToInterleavedS16WithChannelsNumSamples(
        planar.data(), interleaved.data(), kChannels, static_cast<int64_t>(planar.size()));
    benchmark::ClobberMemory();
  }
  // One item per iteration, so items per second reads as stereo buffers converted per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertOneStereoBuffer);

}  // namespace
