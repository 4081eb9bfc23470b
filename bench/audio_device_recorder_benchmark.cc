// One IO-procedure cycle of the device IO recorder: 512 frames of 48 kHz
// stereo float in the device's input list, copied, converted to int16 and
// handed to a sink that drops it. The recorder is not started, so no
// watchdog takes its share; the time is the procedure's own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/engine2/audio_device2/mac/audio_device_recorder.h"

namespace {

class EmptySink : public tamrel::audio::AudioRecorderDataSink {
 public:
  void OnCapturedData(int32_t, int32_t, const void*, int64_t, uint32_t, uint64_t) override {}
};

void BM_DeviceRecorderCycle(benchmark::State& state) {
  constexpr size_t kFrames = 512;
  constexpr size_t kChannels = 2;
  std::vector<float> samples(kFrames * kChannels);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  AudioBufferList input{};
  input.mNumberBuffers = 1;
  input.mBuffers[0].mNumberChannels = kChannels;
  input.mBuffers[0].mDataByteSize = static_cast<UInt32>(samples.size() * sizeof(float));
  input.mBuffers[0].mData = samples.data();

  auto sink = std::make_shared<EmptySink>();
  std::shared_ptr<tamrel::audio::AudioDeviceRecorder> recorder =
      tamrel::audio::AudioDeviceRecorder::Create();
  recorder->SetDataSink(sink);
  for (auto _ : state) {
    tamrel::audio::AudioDeviceRecorder::IOProc(1, nullptr, &input, nullptr, nullptr, nullptr,
                                               recorder.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceRecorderCycle);

}  // namespace
