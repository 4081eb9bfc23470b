// The DSP extension filter's noise-suppression setup as it runs on the
// capture path when the configuration turns AI noise suppression on: one
// ApplyAnsConfig that hands a fresh processor the four AI suppressors'
// creators (each makes its pair of filters) and the model of the style,
// which the style's filters load. Models are contract models written by the
// test-model kit, loaded by the real inference wrapper. The processor is made
// outside the timed part.
//   "frames" is the cost in 20 ms frames of real time on one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ruvo_benchmark_support.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_filter_creators.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/model_kit.h"

namespace {

constexpr double kFrameSeconds = 0.02;
constexpr int32_t kSuperNoiseReductionStyle = 1;  // the DCCRN model, file 4
constexpr int32_t kDccrnModelFile = 4;

void BM_ApplyAnsConfigWithAiSuppressors(benchmark::State& state) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  base::FilePath dir;
  base::CreateNewTempDirectory("ruvo_dsp_filter_bench_", &dir);
  std::string proto;
  std::string model;
  std::string error;
  if (!tamrel::test::WriteModelKitFilesForModel(tamrel::test::DccrnContract(0.5f),
                                                kDccrnModelFile, dir.value(), &proto, &model,
                                                &error)) {
    base::DeletePathRecursively(dir);
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  // The real filters on the kit's engine, which also runs the contract
  // models' test layers.
  tamrel::RuvoAiFilterCreators creators = tamrel::DefaultRuvoAiFilterCreators();
  creators.engine_factory = &tamrel::test::CreateModelKitEngine;
  auto paths = tamrel::RuvoAiModelPathManager::Create();
  tamrel::RuvoDspInternals::SetModelPaths(*paths, kDccrnModelFile, {proto, model});
  tamrel::AudioRuvoDspFilter::Options options;
  options.model_paths = paths;
  options.creators = &creators;
  auto filter = std::make_shared<tamrel::AudioRuvoDspFilter>(std::move(options));

  for (auto _ : state) {
    state.PauseTiming();
    tamrel::RuvoDspInternals::CreateProcessor(*filter, true, 0);
    state.ResumeTiming();
    tamrel::RuvoDspInternals::ApplyAnsConfig(*filter, 120, kSuperNoiseReductionStyle, false, false,
                                             -1.0f);
  }
  state.counters["frames"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  filter.reset();
  base::DeletePathRecursively(dir);
}
BENCHMARK(BM_ApplyAnsConfigWithAiSuppressors)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace
