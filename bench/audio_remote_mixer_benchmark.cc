// The remote audio mixer's playout read: ReadMixedData for 20 ms of 48 kHz
// stereo over 1, 4 or 16 tracks, read on the calling thread (sync) or taken
// from the reading thread's queue (async). Each request is preceded, outside
// the timing, by a 20 ms write into every track and, in async mode, by the
// reading thread's refill, as between two device callbacks. Reported per request on
// the calling thread: p50 and p99 in ns, and the share of requests that got
// a mix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/remote_audio_mixer.h"
#include "bench/call_time_percentile.h"

namespace {

using tamrel::audio::AudioFrame;

void BM_MixerRead(benchmark::State& state) {
  const int track_count = static_cast<int>(state.range(0));
  const bool async = state.range(1) != 0;
  auto mixer = std::make_shared<tamrel::audio::RemoteAudioMixer>(
      std::weak_ptr<tamrel::audio::RemoteAudioMixerObserver>());
  std::vector<std::shared_ptr<tamrel::audio::AudioTrack>> tracks;
  for (int i = 0; i < track_count; ++i) {
    tracks.push_back(
        tamrel::audio::CreateAudioTrack(tamrel::audio::kExternalPlayout, "bench" + std::to_string(i)));
    mixer->AddTrack(tracks.back());
  }
  std::vector<int16_t> samples(1920, 1000);
  auto write_all = [&] {
    for (const auto& track : tracks) {
      auto frame = std::make_shared<AudioFrame>(0, 48000, 2);
      frame->SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
      track->WriteFrame(frame);
    }
  };
  for (int i = 0; i < 10; ++i)
    write_all();
  std::vector<int16_t> out(1920);
  std::vector<int64_t> ns;
  int64_t mixed = 0;
  int64_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_all();
    // As between two device callbacks: the reading thread has refilled.
    if (async)
      mixer->FlushCacheTaskForTesting();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool got = mixer->ReadMixedData(48000, 2, out.data(), out.size() * 2, async);
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count());
    mixed += got;
    ++requests;
  }
  mixer->StopAsyncTask();
  state.counters["p50_ns"] = bench::CallTimePercentile(ns, 0.5);
  state.counters["p99_ns"] = bench::CallTimePercentile(ns, 0.99);
  state.counters["mixed"] = requests ? static_cast<double>(mixed) / static_cast<double>(requests) : 0;
  state.SetLabel(async ? "async" : "sync");
}
BENCHMARK(BM_MixerRead)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->Iterations(3000);

}  // namespace
