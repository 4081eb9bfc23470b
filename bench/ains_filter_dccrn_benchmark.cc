// The DCCRN noise suppressor's own cost per 20 ms frame: Process on the
// power spectra of speech-like frames, through the real inference wrapper
// with a contract model (the filter runs once per frame per core). The
// model does next to no work, so the figure is the filter's share: bands,
// session, ten inputs and nine extractions, gains, levels.
//   pass_through: the states come back as they went in;
//   plus_one:     the states come back as new blobs (state + 1), as a real
//                 network's do;
//   far_field:    plus_one with far-field attenuation on.
// "rt_percent" is the share of real time on one core (goal: at most 2).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/model_kit_bench_support.h"
#include "bench/ruvo_benchmark_support.h"
#include "src/ains/ains_filter_dccrn.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_real_fft.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::ModelContract;
using tamrel::test::ModelKitOutputKind;

constexpr int kFrameSamples = 320;
constexpr int kFrames = 50;

void QuietRuvoLine(void* /*context*/, int /*code*/, const char* /*text*/) {}

// Power spectra of 20 ms hops of speech-like audio at -30 dBFS, 512-point
// windowed transform as the suppressor core makes them.
std::vector<std::vector<float>> SpeechPowerFrames() {
  tamrel::test::SignalRandom random(5);
  const std::vector<float> speech =
      tamrel::test::SpeechLike(random, 16000, kFrameSamples * kFrames + 512, -30.0);
  RuvoRealFft* fft = RuvoRealFft_Create(512, kFrameSamples, 1);
  std::vector<float> re(257), im(257);
  std::vector<std::vector<float>> frames;
  for (int f = 0; f < kFrames; ++f) {
    RuvoRealFft_Forward(fft, speech.data() + f * kFrameSamples, re.data(), im.data(), 512);
    std::vector<float> power(257);
    for (int k = 0; k < 257; ++k)
      power[k] = re[k] * re[k] + im[k] * im[k];
    frames.push_back(power);
  }
  RuvoRealFft_Free(fft);
  return frames;
}

enum DccrnBenchVariant { kPassThrough, kPlusOne, kFarField };

void BM_AinsFilterDccrnProcess(benchmark::State& state, DccrnBenchVariant variant) {
  ModelContract contract = tamrel::test::DccrnContract(0.5f);
  if (variant == kPassThrough) {
    for (auto& output : contract.outputs) {
      if (output.kind == ModelKitOutputKind::kPlusOne)
        output.kind = ModelKitOutputKind::kPassThrough;
    }
  }
  // The wrapper's load lines are formatted, but not written to the console.
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  RuvoLog_SetDelegate(&QuietRuvoLine, nullptr);
  std::unique_ptr<RuvoAinsDccrnFilter> filter(static_cast<RuvoAinsDccrnFilter*>(
      AinsFilterDccrn::Create(&tamrel::test::CreateModelKitEngine)));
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
  if (variant == kFarField)
    filter->SetFarFieldThreshold(0.3f);

  const std::vector<std::vector<float>> frames = SpeechPowerFrames();
  std::vector<float> gains(257);
  size_t next = 0;
  for (auto _ : state) {
    const int result = filter->Process(frames[next].data(), gains.data(), 257);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(gains.data());
    next = next + 1 == frames.size() ? 0 : next + 1;
  }
  tamrel::bench::SetAudioCostCounters(state, kFrameSamples / 16000.0);
  state.counters["rt_percent"] = benchmark::Counter(
      kFrameSamples / 16000.0 / 100.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  filter.reset();
  RuvoLog_SetDelegate(nullptr, nullptr);
}
void WithDccrnBenchRepetitions(benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
}

BENCHMARK_CAPTURE(BM_AinsFilterDccrnProcess, pass_through, kPassThrough)
    ->Apply(WithDccrnBenchRepetitions);
BENCHMARK_CAPTURE(BM_AinsFilterDccrnProcess, plus_one, kPlusOne)->Apply(WithDccrnBenchRepetitions);
BENCHMARK_CAPTURE(BM_AinsFilterDccrnProcess, far_field, kFarField)
    ->Apply(WithDccrnBenchRepetitions);

}  // namespace
