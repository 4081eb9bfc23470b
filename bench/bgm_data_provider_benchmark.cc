// The decode provider's two sides on a 60 s 48 kHz stereo WAV decoded by the
// real music decoder. BM_ReadFrame20msWhileDecoding: ReadFrame(20) on this
// (playout) thread while the "tamrel_bgm" worker decodes into the ring,
// beside PcmRingBuffer::Read of the same 3840 bytes from a filled ring with no
// writer (the floor). BM_DecodeStep: one decode step (the worker's task:
// room check, one Decode, the ring write, progress, the next step posted)
// run by a virtual-time runner once due, beside the decoder's Decode alone
// into a callback that only takes the chunk (the floor). Counters: p50_ns,
// p99_ns, the floor's, their ratios.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "bench/floor_comparison_report.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::bench {
namespace {

constexpr int64_t kFrameBytes = 3840;  // 20 ms
constexpr int kRate = 48000;
constexpr int kSeconds = 60;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct WavFile {
  ~WavFile() {
    if (!dir.empty())
      base::DeletePathRecursively(dir);
  }
  base::FilePath dir;
  std::string path;
};

const std::string& Wav() {
  static WavFile file;
  static const bool made_once = [] {
    tamrel::LogOutputSettings quiet;
    quiet.log_to_console = false;
    tamrel::InitLogMessageOutput(quiet);
    if (!base::CreateNewTempDirectory("kelvora_provider_bench_", &file.dir))
      return false;
    const std::string folder = file.dir.value();
    const size_t frames = static_cast<size_t>(kRate) * kSeconds;
    const std::vector<float> signal = test::InterleaveStereo(
        test::Multitone(kRate, 1500.0, frames), test::Sine(kRate, 523.0, 6000.0, frames));
    file.path = folder + "/music.wav";
    return audio::test::WriteMasterWav(file.path, signal, kRate, 2, folder);
  }();
  (void)made_once;
  return file.path;
}

void BM_ReadFrame20msWhileDecoding(benchmark::State& state) {
  auto provider = audio::AudioBgmDataProviderByDecode::Create(1);
  std::promise<int32_t> opened;
  provider->Preload(Wav(), 0, 0, false,
                    base::BindOnce([](std::promise<int32_t>* out, const std::string&, int32_t code,
                                      const std::string&) { out->set_value(code); },
                                   &opened));
  if (opened.get_future().get() != 0) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  provider->Start(1);
  audio::PcmRingBuffer floor_ring;
  floor_ring.Resize(kFrameBytes * 4);
  const std::vector<uint8_t> bytes(kFrameBytes, 0x5A);
  std::vector<uint8_t> out(kFrameBytes);
  std::vector<int64_t> ours, floor;
  for (auto _ : state) {
    // Only reads that return a frame count; a miss waits for the worker.
    std::shared_ptr<audio::AudioFrame> frame;
    int64_t start = 0;
    int64_t end = 0;
    while (!frame && !provider->IsEnd()) {
      start = NowNs();
      frame = provider->ReadFrame(20);
      end = NowNs();
      if (!frame)
        std::this_thread::yield();
    }
    ours.push_back(end - start);
    benchmark::DoNotOptimize(frame);
    floor_ring.Write(bytes.data(), kFrameBytes);
    start = NowNs();
    floor_ring.Read(out.data(), kFrameBytes);
    floor.push_back(NowNs() - start);
  }
  provider->Release();
  ::bench::ReportAgainstFloor(state, ours, floor);
}
// 60 s hold 3000 frames of 20 ms.
BENCHMARK(BM_ReadFrame20msWhileDecoding)->Iterations(2900)->UseRealTime();

// Takes each chunk and drops it.
class DroppingCallback : public audio::MusicResourceDecodeCallback {
 public:
  void OnAudioData(audio::AudioFrame* chunk) override { benchmark::DoNotOptimize(chunk); }
  void OnError(int32_t, const std::string&) override {}
  void OnComplete() override {}
};

void BM_DecodeStep(benchmark::State& state) {
  base::test::VirtualTimeTaskRunner runner;
  auto provider = audio::AudioBgmDataProviderByDecode::Create(
      2, nullptr, std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner));
  provider->Preload(Wav(), 0, 0, false, {});
  runner.RunUntilIdle();
  int32_t code = 0;
  auto direct = audio::MusicResourceDecoderFactory::Create(
      Wav(), &code, audio::AudioBgmDataProviderByDecode::kFactoryOption);
  if (provider->GetDurationMs() <= 0 || !direct) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  DroppingCallback dropping;
  direct->SetCallback(&dropping);
  direct->SetOutputFormat(kRate, 2);
  provider->Start(1);
  std::vector<int64_t> ours, floor;
  for (auto _ : state) {
    // The step falls due (moving the clock wakes other loops: not timed).
    runner.AdvanceClock(base::TimeDelta::FromMilliseconds(1));
    int64_t start = NowNs();
    runner.RunUntilIdle();
    ours.push_back(NowNs() - start);
    start = NowNs();
    direct->Decode();
    floor.push_back(NowNs() - start);
    // Keep room in the ring (not timed).
    while (provider->ReadFrame(100)) {
    }
  }
  provider->Release();
  runner.RunUntilIdle();
  ::bench::ReportAgainstFloor(state, ours, floor);
}
// About 100 ms per chunk: 500 steps stay inside the 60 s file.
BENCHMARK(BM_DecodeStep)->Iterations(500);

}  // namespace
}  // namespace tamrel::bench
