// The ASR-friendly DF2 noise suppressor's own cost per 20 ms frame of
// speech-like audio, through the real inference wrapper with a contract
// model that passes its band features back as gains and its states through
// (so the model does next to no work and the figure is the filter's share:
// two hops of transform, features, session, inputs and extractions,
// masking, synthesis, high-pass and post-processing).
//   16k: lowband_process on a 16 kHz frame;
//   32k: Process32khz on a 32 kHz frame (band split and merge on top).
// "rt_percent" is the share of real time on one core (goal: at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/model_kit_bench_support.h"
#include "bench/ruvo_benchmark_support.h"
#include "src/ains/ains_filter_df2_asr_friendly.h"
#include "src/common/ruvo_log.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/df2_asr_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::ModelContract;

constexpr int kBenchFrames = 50;

void QuietDf2AsrBenchLine(void* /*context*/, int /*code*/, const char* /*text*/) {}

void BM_AinsFilterDf2AsrFriendly(benchmark::State& state, int rate) {
  const ModelContract contract = tamrel::bench::Df2AsrPassThroughContract();
  // The wrapper's load lines are formatted, but not written to the console.
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  RuvoLog_SetDelegate(&QuietDf2AsrBenchLine, nullptr);
  std::unique_ptr<RuvoAinsFilter> filter(static_cast<RuvoAinsFilter*>(
      AinsFilterDf2AsrFriendly::Create(&tamrel::test::CreateModelKitEngine)));
  filter->SetEnabled(1);
  const std::string error =
      tamrel::bench::LoadKitContract(contract, [&](const char* weights, const char* graph) {
        return filter->SetModelFilePath(weights, graph);
      });
  if (!error.empty()) {
    state.SkipWithError(("contract model: " + error).c_str());
    RuvoLog_SetDelegate(nullptr, nullptr);
    return;
  }

  const int samples = rate / 50;
  tamrel::test::SignalRandom random(9);
  const std::vector<int16_t> speech = tamrel::test::ToS16(
      tamrel::test::SpeechLike(random, rate, static_cast<size_t>(samples) * kBenchFrames, -26.0));
  std::vector<int16_t> frame(samples);
  int next = 0;
  for (auto _ : state) {
    // A fresh frame each time (a copy of 640 bytes at most, next to nothing).
    std::copy(speech.begin() + next * samples, speech.begin() + (next + 1) * samples,
              frame.begin());
    if (rate == 16000)
      filter->lowband_process(frame.data(), samples, samples);
    else
      filter->Process32khz(frame.data(), samples);
    benchmark::DoNotOptimize(frame.data());
    next = next + 1 == kBenchFrames ? 0 : next + 1;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.02);
  state.counters["rt_percent"] =
      benchmark::Counter(0.02 / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
  filter.reset();
  RuvoLog_SetDelegate(nullptr, nullptr);
}

void WithDf2AsrBenchRepetitions(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
}

BENCHMARK_CAPTURE(BM_AinsFilterDf2AsrFriendly, 16k, 16000)->Apply(WithDf2AsrBenchRepetitions);
BENCHMARK_CAPTURE(BM_AinsFilterDf2AsrFriendly, 32k, 32000)->Apply(WithDf2AsrBenchRepetitions);

}  // namespace
