// The AI echo-cancellation filters' Process, one call per 20 ms frame as the
// echo-cancellation core makes it, on pass-through models of the real
// contracts (every carried state fed in and extracted at its real shape):
// - the 513-bin filter at 32 kHz: features, 11 session runs (first stage,
//   nine band steps, last stage), gains;
// - the 257-bin KTV filter at 16 kHz: features, one session with 18 inputs
//   and 19 outputs, gains, frame and high-band weights.
// - the 140m ICCRN filter at 32 kHz: one session with 41 inputs (35
//   carried states, about 252,000 values) and 38 outputs; "bytes_per_call"
//   counts the values it feeds and extracts;
// - the 80m ICCRN filter at 32 kHz: the energy normalisation (1,024 powf)
//   and one session with 9 inputs and 4 outputs.
// "rt_percent" is the call's CPU time as a percentage of the 20 ms frame.
#include <benchmark/benchmark.h>

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"
#include "src/aiec/140m_mdf/aiec_filter_140m_mdf.h"
#include "src/aiec/80m_mdf/aiec_filter_80m_mdf.h"
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"
#include "src/common/ruvo_log.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/aiec_contracts.h"
#include "testing/ai_models/aiec_iccrn_contracts.h"
#include "testing/ai_models/model_kit.h"

namespace {

using tamrel::test::AiecContractMode;
using tamrel::test::ModelContract;

constexpr double kFrameSeconds = 0.02;
constexpr int kMaxBins = 513;

void DropLibraryLine(void* /*context*/, int /*code*/, const char* /*text*/) {}

void* CreateBenchmarkEngine() {
  return tamrel::InferenceImpl::Create().release();
}

// Four spectra of speech-like levels, different per input and bin.
struct BenchSpectra {
  BenchSpectra() {
    for (int s = 0; s < 4; ++s) {
      re[s].resize(kMaxBins);
      im[s].resize(kMaxBins);
      for (int k = 0; k < kMaxBins; ++k) {
        re[s][k] = 3000.0f * sinf(0.37f * static_cast<float>(k * (s + 1)));
        im[s][k] = 2000.0f * cosf(0.11f * static_cast<float>(k + s));
      }
      records[s] = {re[s].data(), im[s].data(), kMaxBins, 0};
    }
  }
  std::vector<float> re[4];
  std::vector<float> im[4];
  RuvoSplitComplex records[4];
};

// Writes the contract's model files, loads them into a new filter and
// times its Process; the files go when the benchmark ends.
void RunFilterBenchmark(benchmark::State& state, RuvoAiFilterCreator creator,
                        const ModelContract& contract, int model_file_id, int bins) {
  tamrel::LogOutputSettings quiet;
  quiet.log_to_console = false;
  tamrel::InitLogMessageOutput(quiet);
  RuvoLog_SetDelegate(&DropLibraryLine, nullptr);
  base::FilePath dir;
  if (!base::CreateNewTempDirectory("aiec_bench_", &dir)) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string param_path, model_path, error;
  std::unique_ptr<RuvoAiecFilter> filter(
      static_cast<RuvoAiecFilter*>(creator(&CreateBenchmarkEngine)));
  if (!tamrel::test::WriteModelKitFilesForModel(contract, model_file_id, dir.value(),
                                                &param_path, &model_path, &error) ||
      filter->SetModelFilePath(model_path.c_str(), param_path.c_str()) != 0) {
    base::DeletePathRecursively(dir);
    state.SkipWithError(("model not loaded: " + error).c_str());
    return;
  }
  filter->SetEnabled(1);
  BenchSpectra spectra;
  std::vector<float> gains(kMaxBins);
  float score = 0.0f;
  for (auto _ : state) {
    const int result = filter->Process(&spectra.records[0], &spectra.records[1],
                                       &spectra.records[2], &spectra.records[3], bins,
                                       gains.data(), &score);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(gains.data());
  }
  // Seconds per call over 0.2 ms: the percentage of a 20 ms frame.
  state.counters["rt_percent"] =
      benchmark::Counter(kFrameSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
  filter.reset();
  base::DeletePathRecursively(dir);
  RuvoLog_SetDelegate(nullptr, nullptr);
}

void BM_Aiec105mProcess32k(benchmark::State& state) {
  RunFilterBenchmark(state, &AiecFilter105mMdf::Create,
                     tamrel::test::Aiec105mContract(AiecContractMode::kPassThrough), 14, 513);
}
BENCHMARK(BM_Aiec105mProcess32k)->Unit(benchmark::kMicrosecond);

void BM_Aiec95mMdfProcess16k(benchmark::State& state) {
  RunFilterBenchmark(state, &AiecFilter95mMdf::Create,
                     tamrel::test::Aiec95mMdfContract(AiecContractMode::kPassThrough), 13, 257);
}
BENCHMARK(BM_Aiec95mMdfProcess16k)->Unit(benchmark::kMicrosecond);

// Bytes of the values one call feeds (every input) and extracts (every
// output, each carried state as large as its input).
double ContractBytes(const ModelContract& contract) {
  double values = 0.0;
  const auto count = [](const tamrel::test::ModelKitShape& shape) {
    return static_cast<double>(shape.w) * (shape.dims >= 2 ? shape.h : 1) *
           (shape.dims >= 3 ? shape.c : 1);
  };
  for (const tamrel::test::ModelKitInput& input : contract.inputs) {
    values += count(input.shape);
    if (input.blob >= 6)
      values += count(input.shape);  // refreshed from its output
  }
  for (const tamrel::test::ModelKitOutput& output : contract.outputs) {
    if (output.kind == tamrel::test::ModelKitOutputKind::kConstant)
      values += count(output.shape);
  }
  return 4.0 * values;
}

void BM_Aiec140mProcess32k(benchmark::State& state) {
  const ModelContract contract = tamrel::test::Aiec140mContract(AiecContractMode::kPassThrough);
  RunFilterBenchmark(state, &AiecFilter140mMdf::Create, contract, 37, 513);
  state.counters["bytes_per_call"] = ContractBytes(contract);
}
BENCHMARK(BM_Aiec140mProcess32k)->Unit(benchmark::kMicrosecond);

void BM_Aiec80mProcess32k(benchmark::State& state) {
  RunFilterBenchmark(state, &AiecFilter80mMdf::Create,
                     tamrel::test::Aiec80mContract(AiecContractMode::kPassThrough), 26, 513);
}
BENCHMARK(BM_Aiec80mProcess32k)->Unit(benchmark::kMicrosecond);

}  // namespace
