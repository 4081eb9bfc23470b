// The AI music detector's per-frame path as the library runs it: a 20 ms
// frame of 48 kHz stereo converted to 16 kHz mono, the window's spectrum and
// one run of a contract model that carries histories and states like the
// trained one (with a constant score), as a share of real time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/ai_music_detect/ai_music_detect_filter.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/test_signals.h"

namespace {

void* CreatePlainMusicEngine() {
  return tamrel::InferenceImpl::Create().release();
}

void BM_MusicDetectFrame48kStereo(benchmark::State& state) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  base::FilePath dir;
  base::CreateNewTempDirectory("music_detect_bench_", &dir);
  const std::string param = dir.Append("music.tamrelparams").value();
  const std::string model = dir.Append("music.tamrelbin").value();
  std::string error;
  std::unique_ptr<RuvoAiFilter> filter(
      static_cast<RuvoAiFilter*>(AiMusicDetectFilter::Create(&CreatePlainMusicEngine)));
  const bool ready = tamrel::test::WriteModelKitFiles(tamrel::test::MusicDetectContract(false),
                                                      param, model, &error) &&
                     filter && filter->SetModelFilePath(model.c_str(), param.c_str()) == 0;
  if (!ready) {
    base::DeletePathRecursively(dir);
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  filter->SetEnabled(1);
  // One second of a tone and noise, stereo, frame after frame.
  constexpr int kFrames = 50;
  constexpr size_t kFrameSamples = 960 * 2;
  tamrel::test::SignalRandom random(7);
  const std::vector<float> tone = tamrel::test::Sine(48000, 440.0, 6000.0, 960 * kFrames);
  const std::vector<float> noise = tamrel::test::WhiteNoise(random, 960 * kFrames, 1000.0);
  const std::vector<int16_t> pcm = tamrel::test::ToS16(tamrel::test::InterleaveStereo(tone, noise));
  int frame = 0;
  float result = 0.0f;
  for (auto _ : state) {
    if (filter->Process(pcm.data() + kFrameSamples * frame, 48000, 2, 960, &result) != 0) {
      state.SkipWithError("inference failed");
      break;
    }
    benchmark::DoNotOptimize(result);
    frame = (frame + 1) % kFrames;
  }
  // Time per frame as a percentage of the frame's 20 ms.
  state.counters["rt_percent"] = benchmark::Counter(
      0.0002, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  filter.reset();
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_MusicDetectFrame48kStereo)->Unit(benchmark::kMicrosecond);

}  // namespace
