// The DSP extension filter's noise-suppression setup as it runs on the
// capture path when the configuration turns AI noise suppression on: one
// ApplyAnsConfig that hands a fresh processor the four AI suppressors'
// creators (each makes its pair of filters) and the model of the style,
// which the style's filters load. Models are contract models written by the
// test-model kit, loaded by the real inference wrapper. The processor is made
// outside the timed part.
//   dccrn:   the super noise reduction style (model file 4);
//   meeting: the meeting style (model file 29, the DF2 meeting suppressor).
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
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"

namespace {

constexpr double kFrameSeconds = 0.02;

struct AnsSetupCase {
  int32_t ains_style;
  int32_t model_file_id;
  tamrel::test::ModelContract (*contract)();
};

const AnsSetupCase kDccrnSetup = {1, 4, [] { return tamrel::test::DccrnContract(0.5f); }};
const AnsSetupCase kMeetingSetup = {6, 29, [] { return tamrel::test::Df2MeetingContract(0.5f); }};

void BM_ApplyAnsConfigWithAiSuppressors(benchmark::State& state, const AnsSetupCase& setup) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  base::FilePath dir;
  base::CreateNewTempDirectory("ruvo_dsp_filter_bench_", &dir);
  std::string proto;
  std::string model;
  std::string error;
  if (!tamrel::test::WriteModelKitFilesForModel(setup.contract(), setup.model_file_id,
                                                dir.value(), &proto, &model, &error)) {
    base::DeletePathRecursively(dir);
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  // The real filters on the kit's engine, which also runs the contract
  // models' test layers.
  tamrel::RuvoAiFilterCreators creators = tamrel::DefaultRuvoAiFilterCreators();
  creators.engine_factory = &tamrel::test::CreateModelKitEngine;
  auto paths = tamrel::RuvoAiModelPathManager::Create();
  tamrel::RuvoDspInternals::SetModelPaths(*paths, setup.model_file_id, {proto, model});
  tamrel::AudioRuvoDspFilter::Options options;
  options.model_paths = paths;
  options.creators = &creators;
  auto filter = std::make_shared<tamrel::AudioRuvoDspFilter>(std::move(options));

  for (auto _ : state) {
    state.PauseTiming();
    tamrel::RuvoDspInternals::CreateProcessor(*filter, true, 0);
    state.ResumeTiming();
    tamrel::RuvoDspInternals::ApplyAnsConfig(*filter, 120, setup.ains_style, false, false, -1.0f);
  }
  state.counters["frames"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  filter.reset();
  base::DeletePathRecursively(dir);
}
void WithAnsSetupRepetitions(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
}

BENCHMARK_CAPTURE(BM_ApplyAnsConfigWithAiSuppressors, dccrn, kDccrnSetup)
    ->Apply(WithAnsSetupRepetitions);
BENCHMARK_CAPTURE(BM_ApplyAnsConfigWithAiSuppressors, meeting, kMeetingSetup)
    ->Apply(WithAnsSetupRepetitions);

}  // namespace
