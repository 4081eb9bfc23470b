// The audio IO service's real-time paths without any DSP filter:
// - BM_CaptureToTrack: OnCapturedData of a 20 ms 48 kHz stereo block until
//   the frame is readable in the capture track (the preprocessor's hop to
//   its queue included);
// - BM_PlayoutRequest: one 20 ms 48 kHz stereo request mixing 1 or 4 input
//   tracks on the calling thread, each refilled outside the timing.
// Reported per frame: p50 and p99 in ns, and the operator-new allocations of
// the whole process after warm-up (allocations_per_frame).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "bench/call_time_percentile.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/fake_platform_audio_io.h"

namespace {

// Counts every call to the replaced operator new in the whole process, from any thread. The
// benchmarks read it just before and just after the timed call, so an allocation made by another
// thread inside that window is counted as well. Relaxed ordering is enough because only the
// running total is read.
std::atomic<int64_t> g_allocations{0};

}  // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  // The count is taken before malloc, so an allocation that ends in bad_alloc is still counted.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for 1 byte, so malloc returning null for size 0 cannot turn
  // into a bad_alloc.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
// Both the unsized and the sized delete are replaced, so memory from the malloc above is always
// released with free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t /*size*/) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using tamrel::audio::AudioFrame;
using tamrel::audio::AudioIOServiceImpl;
using tamrel::audio::AudioTrack;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 960 instants at 48 kHz is 20 ms. Times 2 channels that gives 1920 int16 samples, which is the
// 3840 bytes passed on each call.
constexpr size_t kFrameSamples = 960 * kChannels;  // 20 ms
// Frames run before timing starts, so first-use allocations and queue setup are left out of the
// percentiles and out of allocations_per_frame.
constexpr int kWarmUpFrames = 50;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A service of its own: no device service, the benchmark's fakes attached.
struct BenchService {
  // registry is declared before service, so it is already constructed when Create receives its
  // address.
  BenchService() : service(AudioIOServiceImpl::Create(&registry)) { service->Init(); }
  ~BenchService() { service.reset(); }

  tamrel::ServiceRegistry registry;
  std::shared_ptr<AudioIOServiceImpl> service;
};

void BM_CaptureToTrack(benchmark::State& state) {
  BenchService io;
  auto recorder = std::make_shared<tamrel::test::FakePlatformRecorder>(kRate, kChannels, 20);
  recorder->SetReportsStartStop(false);
  io.service->SetRecorder(recorder);
  const std::shared_ptr<AudioTrack> track =
      tamrel::audio::CreateAudioTrack(tamrel::audio::kVoicePublish, "capture");
  io.service->AddOutputTrack(track->AsTrackWriter());
  std::vector<int16_t> block(kFrameSamples, 1000);

  auto one_frame = [&] {
    io.service->OnCapturedData(kRate, kChannels, block.data(),
                                  static_cast<int64_t>(block.size() * 2), 0,
                                  recorder->identity());
    // Busy-waits until the track holds a whole 20 ms frame, so the timing includes the
    // preprocessor's hop to its queue. If the frame never arrives, this loop spins forever.
    while (track->GetCachedDurationMs() < 20) {
    }
  };
  for (int i = 0; i < kWarmUpFrames; ++i) {
    one_frame();
    // Drains the frame. Otherwise the cached duration would stay at 20 ms or more and the next
    // wait would return at once.
    track->ReadFrame(20);
  }
  std::vector<int64_t> ns;
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = g_allocations.load();
    const int64_t start = NowNs();
    one_frame();
    ns.push_back(NowNs() - start);
    // Only allocations inside the timed call are added. The ReadFrame below runs after this
    // reading.
    allocations += g_allocations.load() - before;
    state.PauseTiming();
    track->ReadFrame(20);
    state.ResumeTiming();
  }
  io.service->RemoveOutputTrack(track->AsTrackWriter());
  state.counters["p50_ns"] = bench::CallTimePercentile(ns, 0.5);
  state.counters["p99_ns"] = bench::CallTimePercentile(ns, 0.99);
  // With no iterations recorded, the counter is 0 rather than a division by zero.
  state.counters["allocations_per_frame"] =
      ns.empty() ? 0.0 : static_cast<double>(allocations) / static_cast<double>(ns.size());
}
BENCHMARK(BM_CaptureToTrack)->Iterations(2000);

void BM_PlayoutRequest(benchmark::State& state) {
  const int track_count = static_cast<int>(state.range(0));
  const std::string& sync_key = tamrel::audio::AudioConfigKeys::GetCommonKeys()
      [tamrel::audio::AudioConfigKeys::kDisableReadPlayoutDataAsync];
  // Sets the key to 1 at override level so the playout request mixes on the calling thread. It is
  // removed only after the inner scope has destroyed the service.
  tamrel::ConfigCenter::GetInstance()->SetInt(sync_key, 1, tamrel::ConfigLevel::kOverride);
  {
    BenchService io;
    auto player = std::make_shared<tamrel::test::FakePlatformPlayer>(kRate, kChannels, 960);
    player->SetReportsStartStop(false);
    io.service->SetPlayer(player);
    std::vector<std::shared_ptr<AudioTrack>> tracks;
    for (int i = 0; i < track_count; ++i) {
      tracks.push_back(tamrel::audio::CreateAudioTrack(tamrel::audio::kExternalPlayout,
                                                       "bench" + std::to_string(i)));
      io.service->AddInputTrack(tracks.back());
    }
    std::vector<int16_t> samples(kFrameSamples, 1000);
    auto write_all = [&] {
      for (const auto& track : tracks) {
        auto frame = std::make_shared<AudioFrame>(0, kRate, kChannels);
        frame->SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
        track->WriteFrame(frame);
      }
    };
    std::vector<int16_t> out(kFrameSamples);
    auto request = [&] {
      io.service->OnPlayoutDataRequest(kRate, kChannels, out.data(),
                                          static_cast<int64_t>(out.size() * 2),
                                          player->identity(), false);
    };
    for (int i = 0; i < kWarmUpFrames; ++i) {
      // Each request consumes the frame written into each track, so tracks are refilled before
      // every request.
      write_all();
      request();
    }
    std::vector<int64_t> ns;
    int64_t allocations = 0;
    for (auto _ : state) {
      // Refilling is untimed, and it also sits outside the allocation window opened below.
      state.PauseTiming();
      write_all();
      state.ResumeTiming();
      const int64_t before = g_allocations.load();
      const int64_t start = NowNs();
      request();
      ns.push_back(NowNs() - start);
      allocations += g_allocations.load() - before;
    }
    for (const auto& track : tracks)
      io.service->RemoveInputTrack(track);
    state.counters["p50_ns"] = bench::CallTimePercentile(ns, 0.5);
    state.counters["p99_ns"] = bench::CallTimePercentile(ns, 0.99);
    state.counters["allocations_per_frame"] =
        ns.empty() ? 0.0 : static_cast<double>(allocations) / static_cast<double>(ns.size());
  }
  tamrel::ConfigCenter::GetInstance()->Remove(sync_key, tamrel::ConfigLevel::kOverride);
}
BENCHMARK(BM_PlayoutRequest)->Arg(1)->Arg(4)->Iterations(2000);

}  // namespace
