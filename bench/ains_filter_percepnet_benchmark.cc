// The percepnet filter per 10 ms hop at 16 kHz, with the analysis and
// synthesis apart from the network:
//   BM_PercepnetFilter/0   the filter's real lowband_process with a network
//                          of two dense 70 -> 34 layers of zero weights (the
//                          contract's pass-through: constant gains);
//   BM_PercepnetNetwork/0  that network alone, one inference per hop;
//   BM_PercepnetFilter/1   the filter with a network at the Zorvel engine's
//                          limits (dense 70 -> 256, convolution window 6 x
//                          256, GRU 256, two dense 256 -> 34);
//   BM_PercepnetNetwork/1  that network alone.
// Analysis plus synthesis is Filter/0 − Network/0, printed after the runs
// as a share of one core ("rt_percent"; goal at most 1 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ruvo_benchmark_support.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "src/ains/ains_filter_percepnet.h"
#include "testing/dsp/test_signals.h"
#include "testing/zorvel/percepnet_test_models.h"
#include "zorvel/zorvel_inference_engine.h"
#include "zorvel/zorvel_tensor.h"

namespace {

constexpr int kPercepnetBenchFrames = 50;

// The two models, written once per run into a temporary folder.
struct PercepnetBenchModels {
  base::FilePath folder;
  std::string paths[2];
};

const PercepnetBenchModels& PercepnetModels() {
  static PercepnetBenchModels* models = [] {
    auto* made = new PercepnetBenchModels;
    if (base::CreateNewTempDirectory("percepnet_bench_", &made->folder)) {
      made->paths[0] = tamrel::test::WritePercepnetTestModel(
          made->folder, "constant.zorvel", tamrel::test::PercepnetConstantLayers(0.8f, 0.3f));
      made->paths[1] = tamrel::test::WritePercepnetTestModel(
          made->folder, "limits.zorvel", tamrel::test::PercepnetLimitsLayers());
    }
    return made;
  }();
  return *models;
}

std::vector<int16_t> PercepnetBenchSpeech() {
  tamrel::test::SignalRandom random(2);
  return tamrel::test::ToS16(
      tamrel::test::SpeechLike(random, 16000, 320 * kPercepnetBenchFrames, -20.0));
}

void BM_PercepnetFilter(benchmark::State& state) {
  const std::string& path = PercepnetModels().paths[state.range(0)];
  std::unique_ptr<RuvoAinsFilter> filter(
      static_cast<RuvoAinsFilter*>(AinsFilterPercepnet::Create(nullptr)));
  if (path.empty() || !filter || filter->SetModelFilePath(path.c_str(), "") != 0) {
    state.SkipWithError("the model could not be written or loaded");
    return;
  }
  filter->SetEnabled(1);
  const std::vector<int16_t> speech = PercepnetBenchSpeech();
  std::vector<int16_t> frame(320);
  int f = 0;
  for (auto _ : state) {
    std::copy_n(speech.begin() + 320 * f, 320, frame.begin());
    filter->lowband_process(frame.data(), 320, 320);
    benchmark::DoNotOptimize(frame.data());
    f = (f + 1) % kPercepnetBenchFrames;
  }
  tamrel::bench::SetAudioCostCounters(state, 0.02);
}

void BM_PercepnetNetwork(benchmark::State& state) {
  const std::string& path = PercepnetModels().paths[state.range(0)];
  tamrel::zorvel::ZorvelInferenceEngine engine;
  if (path.empty() || !engine.LoadModel(path.c_str())) {
    state.SkipWithError("the model could not be written or loaded");
    return;
  }
  tamrel::zorvel::ZorvelTensor input(1, 1, kPercepnetFeatures);
  for (int i = 0; i < kPercepnetFeatures; ++i)
    input.data()[i] = 0.01f * i;
  for (auto _ : state) {
    std::vector<std::unique_ptr<tamrel::zorvel::ZorvelTensor>> outputs;
    engine.Inference(input, &outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  tamrel::bench::SetAudioCostCounters(state, 0.01);
}

BENCHMARK(BM_PercepnetFilter)->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});
BENCHMARK(BM_PercepnetNetwork)->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  tamrel::bench::WithMinOfRepetitions(b);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamrel::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Per 10 ms: the filter runs two hops per iteration, the network one.
  const double filter_constant = reporter.Seconds("BM_PercepnetFilter/0") * 0.5;
  const double network_constant = reporter.Seconds("BM_PercepnetNetwork/0");
  const double filter_limits = reporter.Seconds("BM_PercepnetFilter/1") * 0.5;
  const double network_limits = reporter.Seconds("BM_PercepnetNetwork/1");
  if (filter_constant > 0 && network_constant > 0) {
    const double own = filter_constant - network_constant;
    std::printf("\nper 10 ms hop at 16 kHz: analysis + synthesis %.2f us (rt_percent %.3f, "
                "goal <= 1), pass-through network %.2f us\n",
                own * 1e6, own / 0.01 * 100.0, network_constant * 1e6);
  }
  if (filter_limits > 0 && network_limits > 0) {
    std::printf("with the network at the engine's limits: whole hop %.2f us (rt_percent %.3f), "
                "network %.2f us\n",
                filter_limits * 1e6, filter_limits / 0.01 * 100.0, network_limits * 1e6);
  }
  const PercepnetBenchModels& models = PercepnetModels();
  if (!models.folder.empty())
    base::DeletePathRecursively(models.folder);
  benchmark::Shutdown();
  return 0;
}
