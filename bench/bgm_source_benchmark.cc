// The background-music source's data request on the playout thread: one
// 20 ms request of 48 kHz stereo from a source playing cached PCM (a 60 s
// multitone, looping), writing to a playout and a publish track, timed per
// call: plain, with the loudness equaliser, with pitch (+0.25 octave) and
// with scratch (speed 0.5). The floor: the driver track's own ReadFrame(20)
// of a frame already cached. The tracks are emptied between calls, untimed.
// Counters: p50_ns, p99_ns, the floor's, their ratios.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/engine2/bgm_service/audio_bgm_source.h"
#include "bench/floor_comparison_report.h"
#include "platform/base/bind.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::bench {
namespace {

using audio::AudioBgmSource;
using audio::AudioFrame;
using audio::AudioTrack;

// The cached PCM holds 48000 × 60 = 2,880,000 stereo frames, which is 11,520,000 bytes of 16-bit
// samples.
constexpr int kRate = 48000;
constexpr int kSeconds = 60;
// Key under which the PCM is inserted into the cache, and the path that params names for playback.
constexpr char kPath[] = "/bench/music.pcm";

// Each value is a benchmark argument, registered below with one Arg per value.
enum Effect { kPlain = 0, kEqualizer = 1, kPitch = 2, kScratch = 3 };

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SharedBuffer MusicPcm() {
  const size_t frames = static_cast<size_t>(kRate) * kSeconds;
  const std::vector<float> signal = test::InterleaveStereo(
      test::Multitone(kRate, 1500.0, frames), test::Sine(kRate, 523.0, 6000.0, frames));
  SharedBuffer pcm(signal.size() * sizeof(int16_t));
  auto* samples = reinterpret_cast<int16_t*>(pcm.MutableData());
  for (size_t i = 0; i < signal.size(); ++i)
    samples[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, signal[i])));
  return pcm;
}

void BM_DataRequest20ms(benchmark::State& state) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  const auto effect = static_cast<Effect>(state.range(0));
  auto cache = std::make_shared<audio::BgmPcmCache>(audio::BgmPcmCache::kServiceCapacity);
  cache->Insert(kPath, MusicPcm());
  // Only the equaliser run passes an equaliser; the other three pass null.
  auto equalizer =
      effect == kEqualizer ? std::make_shared<audio::AudioBgmVolumeEqualizer>() : nullptr;
  audio::BgmPlayParams params;
  params.path = kPath;
  params.loop_count = -1;
  auto playout = audio::CreateAudioTrack(audio::kBgmSourcePlayout, "bench_bgm_playout");
  auto publish = audio::CreateAudioTrack(audio::kBgmSourcePublish, "bench_bgm_publish");
  auto settings = std::make_shared<audio::BgmSourceParams>();
  settings->playout_track = playout;
  settings->publish_track = publish;
  settings->pitch = effect == kPitch ? 0.25f : 0.0f;
  settings->scratch_speed_rate = effect == kScratch ? 0.5f : 1.0f;
  std::shared_ptr<AudioBgmSource> source;
  // The source is created, configured and started on the main queue. The queue is then drained so
  // that work posted by Start finishes before timing begins.
  test::RunOnQueue(*MainQueue(), [&] {
    source = AudioBgmSource::Create(1, std::weak_ptr<audio::AudioBgmSourceListener>(), equalizer,
                                    cache, params);
    source->SetBgmSourceParams(settings);
    source->Start(params);
  });
  base::test::RunUntilIdle(MainQueueTaskRunner());

  // Each data request names the playout track by its id.
  const std::string id = playout->GetId();
  auto floor_track = audio::CreateAudioTrack(audio::kBgmSourcePlayout, "bench_floor");
  // 3840 bytes = 960 frames × 2 channels × 2 bytes, which is 20 ms at 48 kHz.
  auto floor_frame = std::make_shared<AudioFrame>(3840, kRate, 2);
  floor_frame->Resize(3840);
  std::vector<int64_t> ours;
  std::vector<int64_t> floor;
  for (auto _ : state) {
    const int64_t start = NowNs();
    // Timed with NowNs directly. The PauseTiming below affects only the library's own time, not
    // these samples.
    source->OnTrackDataRequested(id, 20);
    const int64_t end = NowNs();
    ours.push_back(end - start);
    state.PauseTiming();
    // Both tracks are emptied every iteration, so output from 3000 requests does not pile up and
    // each request starts from empty tracks.
    playout->Clear();
    publish->Clear();
    // Refills the floor track so that its ReadFrame(20) always finds a cached frame.
    floor_track->WriteFrame(floor_frame);
    state.ResumeTiming();
    const int64_t floor_start = NowNs();
    benchmark::DoNotOptimize(floor_track->ReadFrame(20));
    floor.push_back(NowNs() - floor_start);
  }
  ::bench::ReportAgainstFloor(state, ours, floor);
  // Stop, Release and reset run on the main queue, and the queue is then drained before the cache
  // and tracks leave scope.
  test::RunOnQueue(*MainQueue(), [&] {
    source->Stop();
    source->Release();
    source.reset();
  });
  base::test::RunUntilIdle(MainQueueTaskRunner());
}
BENCHMARK(BM_DataRequest20ms)
    ->ArgName("effect")
    ->Arg(kPlain)
    ->Arg(kEqualizer)
    ->Arg(kPitch)
    ->Arg(kScratch)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamrel::bench
