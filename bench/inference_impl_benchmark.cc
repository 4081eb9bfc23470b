// The inference wrapper on a filter's per-frame path and on its load path,
// each as a share of one 20 ms frame:
// - one session of the DCCRN noise suppressor's contract model (10 inputs
//   fed by index, 9 outputs extracted, states carried), as the filter runs
//   it every frame;
// - loading a contract pair with 4 MB of weights (open, decipher, parse,
//   weights), which happens on the capture path when the configuration
//   switches models.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ai_models/model_kit.h"

namespace {

using tamrel::InferenceImpl;
using tamrel::InferenceSession;
using tamrel::InferenceTensor;
using tamrel::test::ModelContract;
using tamrel::test::ModelKitOutput;
using tamrel::test::ModelKitOutputKind;

constexpr double kFrameSeconds = 0.02;

// Seconds per iteration over 20 ms.
void ReportFrameShare(benchmark::State& state) {
  state.counters["share_of_20ms_frame"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The model files of one benchmark; the log lines of the path are still
// formatted, but not written to the console.
class ModelFolder {
 public:
  ModelFolder() {
    tamrel::LogOutputSettings quiet;
    quiet.log_to_console = false;
    tamrel::InitLogMessageOutput(quiet);
    base::CreateNewTempDirectory("inference_bench_", &dir_);
  }
  ~ModelFolder() { base::DeletePathRecursively(dir_); }
  std::string Path(const char* name) const { return dir_.Append(name).value(); }

 private:
  base::FilePath dir_;
};

void BM_DccrnSession(benchmark::State& state) {
  ModelFolder folder;
  std::string error;
  const std::string param = folder.Path("dccrn.tamrelparams");
  const std::string model = folder.Path("dccrn.tamrelbin");
  std::unique_ptr<InferenceImpl> engine = InferenceImpl::Create();
  if (!tamrel::test::WriteModelKitFiles(tamrel::test::DccrnContract(), param, model, &error) ||
      engine->LoadModel(param.c_str(), model.c_str()) != 0) {
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  std::vector<std::unique_ptr<InferenceTensor>> inputs;
  inputs.emplace_back(engine->CreateTensor(72, 1, 1));
  inputs.emplace_back(engine->CreateTensor(72, 2));
  inputs.emplace_back(engine->CreateTensor(72, 1, 24));
  inputs.emplace_back(engine->CreateTensor(36, 1, 24));
  inputs.emplace_back(engine->CreateTensor(18, 1, 48));
  inputs.emplace_back(engine->CreateTensor(144, 2));
  inputs.emplace_back(engine->CreateTensor(18, 1, 96));
  inputs.emplace_back(engine->CreateTensor(18, 1, 96));
  inputs.emplace_back(engine->CreateTensor(36, 1, 48));
  inputs.emplace_back(engine->CreateTensor(72, 2, 24));
  for (auto& input : inputs)
    input->Fill(0.f);
  std::unique_ptr<InferenceTensor> gains(engine->CreateTensor());
  const int kStateBlobs[] = {15, 22, 29, 44, 50, 58, 67, 77};
  for (auto _ : state) {
    std::unique_ptr<InferenceSession> session(engine->CreateSession());
    for (int i = 0; i < 10; ++i)
      session->Input(i, inputs[i].get());
    session->Extract(78, gains.get());
    for (int i = 0; i < 8; ++i)
      session->Extract(kStateBlobs[i], inputs[i + 2].get());
    benchmark::DoNotOptimize(gains->Data());
  }
  ReportFrameShare(state);
}
BENCHMARK(BM_DccrnSession);

void BM_LoadFourMegabyteModel(benchmark::State& state) {
  // A gate of 1024 values over 1024 inputs: 4 MiB of float weights.
  ModelContract contract;
  contract.inputs = {{0, {1, 1024, 1, 1}}};
  ModelKitOutput gate;
  gate.blob = 1;
  gate.kind = ModelKitOutputKind::kGate;
  gate.shape = {1, 1024, 1, 1};
  gate.weight = 0.001f;
  contract.outputs = {gate};
  ModelFolder folder;
  std::string error;
  const std::string param = folder.Path("big.tamrelparams");
  const std::string model = folder.Path("big.tamrelbin");
  if (!tamrel::test::WriteModelKitFiles(contract, param, model, &error)) {
    state.SkipWithError(("contract model: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<InferenceImpl> engine = InferenceImpl::Create();
    if (engine->LoadModel(param.c_str(), model.c_str()) != 0) {
      state.SkipWithError("load failed");
      return;
    }
  }
  ReportFrameShare(state);
}
BENCHMARK(BM_LoadFourMegabyteModel)->Unit(benchmark::kMillisecond);

}  // namespace
