// An audio track between two threads: a producer writing 20 ms frames of
// 48 kHz stereo and a consumer reading 20 ms, each timing its own calls.
// Reported: mean ns per write and per read, and the 99th percentile of each
// call, an upper bound of the time the track's lock is held by it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/engine2/audio_track.h"
#include "bench/call_time_percentile.h"

namespace {

using tamrel::audio::AudioFrame;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_TrackWriteAndRead(benchmark::State& state) {
  auto track = tamrel::audio::CreateAudioTrack(tamrel::audio::kExternalPlayout, "bench");
  std::vector<int16_t> samples(1920, 1000);
  auto frame = std::make_shared<AudioFrame>(0, 48000, 2);
  frame->SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  std::vector<int64_t> writes, reads;
  for (auto _ : state) {
    const int kFrames = 2000;
    writes.clear();
    reads.clear();
    writes.reserve(kFrames);
    reads.reserve(kFrames * 2);
    std::atomic<bool> done{false};
    std::thread producer([&] {
      for (int n = 0; n < kFrames; ++n) {
        while (track->GetCachedDurationMs() > 400)
          std::this_thread::yield();
        auto copy = std::make_shared<AudioFrame>(*frame);
        const int64_t start = NowNs();
        track->WriteFrame(copy);
        writes.push_back(NowNs() - start);
      }
      done = true;
    });
    int received = 0;
    while (received < kFrames) {
      const int64_t start = NowNs();
      auto out = track->ReadFrame(20);
      reads.push_back(NowNs() - start);
      if (out)
        ++received;
      else
        std::this_thread::yield();
    }
    producer.join();
  }
  double write_total = 0, read_total = 0;
  for (int64_t ns : writes)
    write_total += static_cast<double>(ns);
  for (int64_t ns : reads)
    read_total += static_cast<double>(ns);
  state.counters["write_ns"] = write_total / static_cast<double>(writes.size());
  state.counters["read_ns"] = read_total / static_cast<double>(reads.size());
  state.counters["write_p99_ns"] = bench::CallTimePercentile(writes, 0.99);
  state.counters["read_p99_ns"] = bench::CallTimePercentile(reads, 0.99);
}
BENCHMARK(BM_TrackWriteAndRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
