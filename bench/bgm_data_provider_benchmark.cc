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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/audio_bgm_position_watcher_impl.h"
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

// A WAV of `seconds` in a fresh folder (removed at exit).
bool MakeWav(WavFile* file, int seconds) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  if (!base::CreateNewTempDirectory("kelvora_provider_bench_", &file->dir))
    return false;
  const std::string folder = file->dir.value();
  const size_t frames = static_cast<size_t>(kRate) * seconds;
  const std::vector<float> signal = test::InterleaveStereo(
      test::Multitone(kRate, 1500.0, frames), test::Sine(kRate, 523.0, 6000.0, frames));
  file->path = folder + "/music.wav";
  return audio::test::WriteMasterWav(file->path, signal, kRate, 2, folder);
}

const std::string& Wav() {
  static WavFile file;
  static const bool made_once = MakeWav(&file, kSeconds);
  (void)made_once;
  return file.path;
}

const std::string& FiveMinuteWav() {
  static WavFile file;
  static const bool made_once = MakeWav(&file, 300);
  (void)made_once;
  return file.path;
}

// A provider decoding `path` on the "tamrel_bgm" worker in 1 ms steps; null
// when it cannot open it.
std::shared_ptr<audio::AudioBgmDataProviderByDecode> StartOnTheBgmWorker(int64_t bgm_id,
                                                                         const std::string& path) {
  auto provider = audio::AudioBgmDataProviderByDecode::Create(bgm_id);
  std::promise<int32_t> opened;
  provider->Preload(path, 0, 0, false,
                    base::BindOnce([](std::promise<int32_t>* out, const std::string&, int32_t code,
                                      const std::string&) { out->set_value(code); },
                                   &opened));
  if (opened.get_future().get() != 0)
    return nullptr;
  provider->Start(1);
  return provider;
}

void BM_ReadFrame20msWhileDecoding(benchmark::State& state) {
  auto provider = StartOnTheBgmWorker(1, Wav());
  if (!provider) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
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

// How far the provider has loaded, as its observer hears it.
class LoadedUpTo : public audio::AudioBgmDataProviderObserver {
 public:
  void OnLoadProgress(const std::string&, int64_t current_ms, int64_t, int64_t) override {
    ms_.store(current_ms);
  }
  void OnError(const std::string&, int32_t, const std::string&) override {}
  // Waits until the load is in [from, below): a report from before a reseek
  // lies outside it. False after 10 s.
  bool WaitFor(int64_t from, int64_t below) const {
    for (int i = 0; i < 1000; ++i) {
      const int64_t ms = ms_.load();
      if (ms >= from && ms < below)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::atomic<int64_t> ms_{0};
};

// Time from Seek until the first 20 ms frame at the target is read, on a
// 5-minute WAV: targets 2 s apart inside the ring (only the read position
// moves: both are loaded before they are timed) beside targets 100 s apart
// (the decoder reseeks and the ring restarts). Counters: p50_ns and p99_ns of
// the in-ring seek, the reseek's as the floor's, and their ratios.
void BM_SeekLatency(benchmark::State& state) {
  const std::string& wav = FiveMinuteWav();
  // Registered as a source registers its id: the seek writes the position
  // there (an unknown id would time the throttled miss log instead).
  audio::AudioBgmPositionWatcherImpl::GetInstance()->AddBgm(3);
  auto provider = StartOnTheBgmWorker(3, wav);
  if (!provider) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  auto loaded = std::make_shared<LoadedUpTo>();
  provider->SetObserver(loaded);
  auto seek_and_read = [&](int64_t target_ms) {
    const int64_t start = NowNs();
    provider->Seek(target_ms, 0);
    while (provider->GetPositionMs() != target_ms || !provider->ReadFrame(20))
      std::this_thread::yield();
    return NowNs() - start;
  };
  std::vector<int64_t> in_ring, reseek;
  int64_t round = 0;
  for (auto _ : state) {
    // Far targets first; the ring then fills around them.
    const int64_t far = round % 2 == 0 ? 100000 : 200000;
    reseek.push_back(seek_and_read(far));
    if (!loaded->WaitFor(far + 2100, far + 60000)) {
      state.SkipWithError("the ring never held the in-ring targets");
      break;
    }
    in_ring.push_back(seek_and_read(far + 2000));
    in_ring.push_back(seek_and_read(far));
    ++round;
  }
  provider->Release();
  audio::AudioBgmPositionWatcherImpl::GetInstance()->RemoveBgm(3);
  ::bench::ReportAgainstFloor(state, in_ring, reseek);
}
BENCHMARK(BM_SeekLatency)->Iterations(100)->UseRealTime();

}  // namespace
}  // namespace tamrel::bench
