// Per-call times of two parts of the background-music pull path, each beside
// its floor in the same run: PcmRingBuffer::Read of 20 ms of 48 kHz stereo
// while a writer thread keeps the ring filled, beside a plain memcpy of the
// same bytes; AudioBgmVolumeEqualizer::Process of a 20 ms frame beside
// RuvoAudioEnhance_Process called directly on the same frame. Counters:
// p50_ns and p99_ns of each and the ratios of our p50 and p99 to the floor's.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/engine2/bgm_service/audio_bgm_volume_equalizer.h"
#include "audio/engine2/bgm_service/pcm_ring_buffer.h"
#include "bench/floor_comparison_report.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::bench {
namespace {

constexpr int64_t kFrameBytes = 3840;  // 20 ms of 48 kHz stereo 16-bit

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_PcmRingBufferRead20ms(benchmark::State& state) {
  audio::PcmRingBuffer ring;
  ring.Resize(5'952'000);  // the default 31 s of PCM
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::vector<uint8_t> chunk(17640, 0x5A);  // about 92 ms
    while (!stop.load(std::memory_order_relaxed)) {
      if (!ring.Write(chunk.data(), static_cast<int64_t>(chunk.size())))
        std::this_thread::yield();
    }
  });
  std::vector<uint8_t> out(kFrameBytes);
  std::vector<uint8_t> source(kFrameBytes, 0x33);
  std::vector<int64_t> ours, floor;
  for (auto _ : state) {
    while (ring.readable_bytes() < kFrameBytes)
      std::this_thread::yield();
    int64_t start = NowNs();
    ring.Read(out.data(), kFrameBytes);
    ours.push_back(NowNs() - start);
    start = NowNs();
    std::memcpy(out.data(), source.data(), kFrameBytes);
    benchmark::ClobberMemory();
    floor.push_back(NowNs() - start);
  }
  stop = true;
  writer.join();
  ::bench::ReportAgainstFloor(state, ours, floor);
}
BENCHMARK(BM_PcmRingBufferRead20ms)->Iterations(200000);

void BM_VolumeEqualizerProcess20ms(benchmark::State& state) {
  const std::vector<int16_t> signal = test::ToS16(
      test::StereoCopy(test::Multitone(48000, 1500.0, 48000 * 10)));
  audio::AudioBgmVolumeEqualizer equalizer;
  RuvoAudioEnhance* direct = RuvoAudioEnhance_Create(1, 1, 1);
  const RuvoAgcConfig agc = {0, 0, 0.0f};
  RuvoAudioEnhance_SetConfig(direct, RUVO_ENHANCE_REQUEST_AGC, &agc);
  const RuvoAivadConfig aivad = {0, 2, "", ""};
  audio::AudioFrame frame(kFrameBytes, 48000, 2);
  std::vector<int16_t> plain(kFrameBytes / 2);
  std::vector<int64_t> ours, floor;
  size_t at = 0;
  for (auto _ : state) {
    const int16_t* pcm = signal.data() + at;
    at = (at + kFrameBytes / 2) % (signal.size() - kFrameBytes / 2);
    frame.SetData(reinterpret_cast<const uint8_t*>(pcm), kFrameBytes);
    int64_t start = NowNs();
    equalizer.Process(&frame);
    ours.push_back(NowNs() - start);
    std::memcpy(plain.data(), pcm, kFrameBytes);
    start = NowNs();
    RuvoAudioEnhance_SetConfig(direct, RUVO_ENHANCE_REQUEST_AIVAD, &aivad);
    RuvoAudioEnhance_Process(direct, plain.data(), 48000, 2, 960);
    floor.push_back(NowNs() - start);
  }
  RuvoAudioEnhance_Free(direct);
  ::bench::ReportAgainstFloor(state, ours, floor);
}
BENCHMARK(BM_VolumeEqualizerProcess20ms)->Iterations(5000);

}  // namespace
}  // namespace tamrel::bench
