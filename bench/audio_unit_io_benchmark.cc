// One playout and one capture cycle of 512 frames at 48 kHz stereo through
// the simulated output audio unit, its wrapper and the audio-unit player or
// recorder, with a source that leaves the buffer as it is and a sink that
// drops what it gets. Reported per cycle: "path_ns", the real time inside
// the unit's callbacks (wrapper, player or recorder, timing statistics, the
// watchdog's share, and for capture the machine's int16 conversion), and as
// the benchmark's time the wall time per cycle, which adds the simulated
// machine's thread hand-off that a real device does not have.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "audio/engine2/audio_device2/mac/audio_unit_player.h"
#include "audio/engine2/audio_device2/mac/audio_unit_recorder.h"
#include "platform/audio_hw_sim/hardware.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/run_on_queue.h"

namespace {

using audio_hw_sim::Hardware;
using tamrel::audio::AudioIODeviceInfo;

class EmptySource : public tamrel::audio::AudioPlayerDataSource {
 public:
  void OnPlayoutDataRequest(int32_t, int32_t, void*, int64_t, uint64_t, bool) override {}
};

class EmptySink : public tamrel::audio::AudioRecorderDataSink {
 public:
  void OnCapturedData(int32_t, int32_t, const void*, int64_t, uint32_t, uint64_t) override {}
};

// One clock for the whole run: the SDK's threads outlive each benchmark.
base::test::ScopedVirtualClock& Clock() {
  static auto* const clock = new base::test::ScopedVirtualClock;
  return *clock;
}

template <typename Task>
void OnAudioApiQueue(Task task) {
  tamrel::test::RunOnQueue(*tamrel::ThreadManager::GetDispatchQueue(100, -1), std::move(task));
}

// A stereo duplex device, its microphone a sine.
AudioIODeviceInfo StereoEndpoint(int32_t source) {
  Hardware& hw = Hardware::Get();
  hw.Reset();
  hw.RemoveAllDevices();
  audio_hw_sim::DeviceConfig config =
      audio_hw_sim::DeviceConfig::Duplex("Bench", "bench", kAudioDeviceTransportTypeBuiltIn);
  config.input_streams = {2};
  const AudioObjectID device = hw.AddDevice(config);
  hw.SetInputSine(device, 1000, 0.5f);
  AudioIODeviceInfo endpoint;
  endpoint.source = source;
  endpoint.device.id = std::to_string(device);
  endpoint.device.direction = source == tamrel::audio::kAudioIOSourcePlayer ? 0 : 1;
  return endpoint;
}

// Runs the unit made last one period per iteration.
void RunPeriods(benchmark::State& state) {
  Hardware& hw = Hardware::Get();
  const int unit = hw.UnitsMade();
  const base::TimeTicks origin = Clock().NowTicks();
  const Hardware::CallbackTime before = hw.UnitCallbackTime(unit);
  int64_t period = 0;
  for (auto _ : state) {
    ++period;
    Clock().Advance(origin +
                    base::TimeDelta::FromMicroseconds(
                        std::llround(static_cast<double>(period) * 512 * 1e6 / 48000)) -
                    Clock().NowTicks());
    if (!hw.WaitForUnitPeriods(unit, period)) {
      state.SkipWithError("the unit stopped");
      break;
    }
  }
  const Hardware::CallbackTime after = hw.UnitCallbackTime(unit);
  if (after.periods > before.periods) {
    state.counters["path_ns"] = static_cast<double>(after.real_ns - before.real_ns) /
                                static_cast<double>(after.periods - before.periods);
  }
}

void BM_PlayoutCycle(benchmark::State& state) {
  Clock();
  const AudioIODeviceInfo endpoint = StereoEndpoint(tamrel::audio::kAudioIOSourcePlayer);
  auto source = std::make_shared<EmptySource>();
  std::shared_ptr<tamrel::audio::AudioUnitPlayer> player;
  OnAudioApiQueue([&] {
    player = tamrel::audio::AudioUnitPlayer::Create();
    player->SetDeviceInfo(endpoint);
    player->SetDataSource(source);
    player->Start();
  });
  RunPeriods(state);
  OnAudioApiQueue([&] {
    player->Stop();
    player.reset();
  });
}
BENCHMARK(BM_PlayoutCycle)->UseRealTime();

void BM_CaptureCycle(benchmark::State& state) {
  Clock();
  const AudioIODeviceInfo endpoint = StereoEndpoint(tamrel::audio::kAudioIOSourceRecorder);
  auto sink = std::make_shared<EmptySink>();
  std::shared_ptr<tamrel::audio::AudioUnitRecorder> recorder;
  OnAudioApiQueue([&] {
    recorder = tamrel::audio::AudioUnitRecorder::Create();
    recorder->SetDeviceInfo(endpoint);
    recorder->SetDataSink(sink);
    recorder->Start();
  });
  RunPeriods(state);
  OnAudioApiQueue([&] {
    recorder->Stop();
    recorder.reset();
  });
}
BENCHMARK(BM_CaptureCycle)->UseRealTime();

}  // namespace
