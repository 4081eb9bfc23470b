// The audio IO service on the library's own device layer, one 10 ms period
// (480 frames at 48 kHz) per iteration of the virtual clock: the capture path
// from the audio-unit recorder's callback through the recorder common wrapper
// into the IO service (a 16 kHz mono capture track behind it; the 3A stage
// runs later on the preprocessor's queue), and the playout path from the
// render callback through the player common wrapper and the IO service's mix
// of one 48 kHz stereo playout track. Reported: the real time inside the
// callbacks of the path's audio unit per period, p50 and p99 ("p50_ns",
// "p99_ns"); the benchmark's own time adds the simulated machine's thread
// hand-off.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/audio_player_manager_impl.h"
#include "audio/engine2/audio_device2/audio_recorder_manager_impl.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "bench/call_time_percentile.h"
#include "platform/audio_hw_sim/hardware.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/run_on_queue.h"

namespace {

using audio_hw_sim::Hardware;
using tamrel::audio::AudioTrack;

constexpr UInt32 kPeriodFrames = 480;

// One clock for the whole run: the SDK's threads outlive each benchmark.
base::test::ScopedVirtualClock& Clock() {
  static auto* const clock = new base::test::ScopedVirtualClock;
  return *clock;
}

template <typename Task>
void OnMain(Task task) {
  tamrel::test::RunOnQueue(*tamrel::MainQueue(), std::move(task));
}

void Drain() {
  base::test::RunUntilIdle(tamrel::ThreadManager::GetDispatchQueue(101, -1)->GetTaskRunner());
  base::test::RunUntilIdle(tamrel::MainQueueTaskRunner());
}

// A machine of a stereo microphone hearing a sine and a stereo speaker, the
// library's managers over it and an IO service of its own.
class LiveLayer {
 public:
  LiveLayer() {
    Clock();
    Hardware& hw = Hardware::Get();
    hw.Reset();
    hw.RemoveAllDevices();
    audio_hw_sim::DeviceConfig microphone = audio_hw_sim::DeviceConfig::Input(
        "Bench Microphone", "bench_mic", kAudioDeviceTransportTypeBuiltIn, {2});
    microphone.buffer_frames = kPeriodFrames;
    hw.SetInputSine(hw.AddDevice(microphone), 1000, 0.25f);
    audio_hw_sim::DeviceConfig speaker = audio_hw_sim::DeviceConfig::Output(
        "Bench Speaker", "bench_speaker", kAudioDeviceTransportTypeBuiltIn);
    speaker.buffer_frames = kPeriodFrames;
    hw.AddDevice(speaker);
    tamrel::audio::SetAudioDeviceManagers(tamrel::audio::AudioRecorderManagerImpl::Create(),
                                          tamrel::audio::AudioPlayerManagerImpl::Create());
    io_ = tamrel::audio::AudioIOServiceImpl::Create(&registry_);
    OnMain([this] { io_->Init(); });
  }
  ~LiveLayer() {
    OnMain([this] { io_.reset(); });
    Drain();
    tamrel::audio::SetAudioDeviceManagers(nullptr, nullptr);
    Hardware::Get().Reset();
  }

  const std::shared_ptr<tamrel::audio::AudioIOServiceImpl>& io() const { return io_; }

 private:
  tamrel::ServiceRegistry registry_;
  std::shared_ptr<tamrel::audio::AudioIOServiceImpl> io_;
};

// The unit given a callback through `property` last.
int UnitWithCallback(AudioUnitPropertyID property) {
  int unit = 0;
  for (const audio_hw_sim::UnitCall& call : Hardware::Get().UnitCalls()) {
    if (call.function == audio_hw_sim::UnitFunction::kSetProperty && call.property == property &&
        call.value == 1 && call.status == 0)
      unit = call.unit;
  }
  return unit;
}

// One period per iteration; the per-period callback time of `unit`.
void RunPeriods(benchmark::State& state, int unit, const std::function<void()>& after_period) {
  Hardware& hw = Hardware::Get();
  std::vector<int64_t> ns;
  Hardware::CallbackTime last = hw.UnitCallbackTime(unit);
  for (auto _ : state) {
    Clock().Advance(base::TimeDelta::FromMilliseconds(10));
    if (!hw.WaitForRunningUnits()) {
      state.SkipWithError("the units stopped");
      break;
    }
    const Hardware::CallbackTime now = hw.UnitCallbackTime(unit);
    if (now.periods > last.periods)
      ns.push_back((now.real_ns - last.real_ns) / (now.periods - last.periods));
    last = now;
    state.PauseTiming();
    after_period();
    state.ResumeTiming();
  }
  state.counters["p50_ns"] = bench::CallTimePercentile(ns, 0.5);
  state.counters["p99_ns"] = bench::CallTimePercentile(ns, 0.99);
}

void BM_LiveCapturePath(benchmark::State& state) {
  LiveLayer layer;
  const std::shared_ptr<AudioTrack> capture =
      tamrel::audio::CreateAudioTrack(tamrel::audio::kVoicePublish, "capture");
  OnMain([&] { layer.io()->AddOutputTrack(capture->AsTrackWriter()); });
  Drain();
  RunPeriods(state, UnitWithCallback(kAudioOutputUnitProperty_SetInputCallback), [&] {
    Drain();
    while (capture->ReadFrame(tamrel::audio::AudioFormat{16000, 1}, 20)) {
    }
  });
  OnMain([&] { layer.io()->RemoveOutputTrack(capture->AsTrackWriter()); });
  Drain();
}
BENCHMARK(BM_LiveCapturePath)->UseRealTime()->Iterations(3000);

void BM_LivePlayoutPath(benchmark::State& state) {
  LiveLayer layer;
  const std::shared_ptr<AudioTrack> tone =
      tamrel::audio::CreateAudioTrack(tamrel::audio::kExternalPlayout, "tone");
  tone->SetMaxCacheMs(AudioTrack::kMaxCacheLimitMs);
  int64_t position = 0;
  auto top_up = [&] {
    if (tone->GetCachedDurationMs() >= 500)
      return;
    std::vector<int16_t> samples(48000 * 2);
    for (size_t i = 0; i < samples.size() / 2; ++i, ++position) {
      samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(
          8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(position) / 48000));
    }
    auto frame = std::make_shared<tamrel::audio::AudioFrame>(0, 48000, 2);
    frame->SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
    tone->WriteFrame(frame);
  };
  top_up();
  OnMain([&] { layer.io()->AddInputTrack(tone); });
  Drain();
  RunPeriods(state, UnitWithCallback(kAudioUnitProperty_SetRenderCallback), [&] {
    Drain();
    top_up();
  });
  OnMain([&] { layer.io()->RemoveInputTrack(tone); });
  Drain();
}
BENCHMARK(BM_LivePlayoutPath)->UseRealTime()->Iterations(3000);

}  // namespace
