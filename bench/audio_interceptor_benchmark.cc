// An interception point on a 10 ms frame of 48 kHz stereo, with one to four
// read-only listener groups, each at a callback format of its own (the
// stream's own first, then 16 kHz mono, 8 kHz mono and 32 kHz stereo).
// Reported: ns per frame (the time per iteration).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/engine2/io_service/interceptor/audio_interceptor_filter.h"

namespace {

using tamrel::audio::AudioFrame;
using tamrel::audio::AudioInterceptorFormat;

class NullInterceptor : public tamrel::audio::AudioInterceptorListener {
 public:
  void OnInterceptedFrame(int32_t, const std::string&, bool, AudioFrame* frame,
                          bool*) override {
    benchmark::DoNotOptimize(frame->data());
  }
};

void BM_InterceptorProcess(benchmark::State& state) {
  const AudioInterceptorFormat kFormats[] = {
      {0, 0, 0, 0, true}, {16000, 1, 160, 0, true}, {8000, 1, 80, 0, true},
      {32000, 2, 320, 0, true}};
  tamrel::audio::AudioInterceptorFilter filter(tamrel::audio::kInterceptor_RawCapture);
  std::vector<std::shared_ptr<NullInterceptor>> listeners;
  for (int i = 0; i < state.range(0); ++i) {
    listeners.push_back(std::make_shared<NullInterceptor>());
    filter.AddInterceptor("bench", kFormats[i], listeners.back());
  }
  std::vector<int16_t> samples(960);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(8000 * std::sin(0.0576 * static_cast<double>(i / 2)));
  AudioFrame frame(0, 48000, 2);
  const std::string location = "bench";
  for (auto _ : state) {
    frame.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
    benchmark::DoNotOptimize(filter.Process(&frame, location));
  }
  state.SetLabel(std::to_string(state.range(0)) + " format(s)");
}
BENCHMARK(BM_InterceptorProcess)->DenseRange(1, 4);

}  // namespace
