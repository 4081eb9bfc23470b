// The offline voice graphs' own layers, run as the synthesiser runs them: a
// one-layer enciphered graph loaded by NcnnExecution, one NcnnSession per
// call (input, extraction, the copy out of the session's pool). The peer in
// the same run is PyTorch on one thread (ncnn_torch_peer.py, group
// "tts_layer_cases"), computing the same thing with tensor operations on the
// same inputs. Counters: "ours_us" and "torch_us", the median CPU time of one
// call on the calling thread, and "ratio", ours over torch's.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/torch_peer_run.h"
#include "platform/ncnn/mat.h"
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"
#include "sdk/kelvora/tts/offline/internal/inference/tts_custom_layers.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/model_encoder.h"

namespace {

using tamrel::kelvora::tts::NcnnExecution;
using tamrel::kelvora::tts::NcnnExecutionOptions;
using tamrel::kelvora::tts::NcnnSession;
using tamrel::kelvora::tts::RegisterTtsCustomLayers;

tamrel::bench::TorchPeerRun& TorchPeer() {
  static auto* peer = new tamrel::bench::TorchPeerRun;
  return *peer;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Enciphers the peer's plain graph `name` beside it and loads it on one
// thread, as the voice's model does.
bool LoadPeerGraph(NcnnExecution& execution, const std::string& name) {
  const std::string base = TorchPeer().dir() + "/" + name;
  std::string param, weights;
  if (!ncnn_test::EncodeParamText(ReadFile(base + ".param"), {}, &param) ||
      !ncnn_test::EncodeWeights(ReadFile(base + ".bin"), {}, &weights))
    return false;
  std::ofstream(base + ".enc.param", std::ios::binary) << param;
  std::ofstream(base + ".enc.bin", std::ios::binary) << weights;
  NcnnExecutionOptions options;
  options.num_threads = 1;
  return execution.RegisterCustomLayers(&RegisterTtsCustomLayers) == 0 &&
         execution.Load(base + ".enc.param", base + ".enc.bin", options) == 0;
}

// The peer's input file `index` of `name` as a tensor of w x h x c.
ncnn::Mat PeerInput(const std::string& name, int index, int w, int h, int c) {
  ncnn::Mat m = c > 1 ? ncnn::Mat(w, h, c) : h > 1 ? ncnn::Mat(w, h) : ncnn::Mat(w);
  std::ifstream in(TorchPeer().dir() + "/" + name + ".input" + std::to_string(index) + ".raw",
                   std::ios::binary);
  for (int q = 0; q < c; q++)
    in.read(static_cast<char*>(m.channel(q).data), static_cast<std::streamsize>(w) * h * 4);
  return in ? m : ncnn::Mat();
}

// Times one session per call over the peer's graph `name` and its inputs.
void RunPeerGraph(benchmark::State& state, const std::string& name, const std::vector<ncnn::Mat>& inputs) {
  NcnnExecution execution;
  if (!LoadPeerGraph(execution, name)) {
    state.SkipWithError("the peer's graph did not load");
    return;
  }
  for (const ncnn::Mat& input : inputs) {
    if (input.empty()) {
      state.SkipWithError("the peer's input is missing");
      return;
    }
  }
  const auto call = [&] {
    NcnnSession session(execution);
    for (size_t i = 0; i < inputs.size(); ++i)
      session.Input(execution.InputBlobIndex(i), inputs[i]);
    ncnn::Mat out;
    if (session.Extract(execution.OutputBlobIndex(0), &out) != 0)
      state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(out.data);
  };
  for (auto _ : state)
    call();
  const double ours = tamrel::bench::MedianCallSeconds(call);
  const auto torch = TorchPeer().seconds().find(name);
  state.counters["ours_us"] = ours * 1e6;
  if (torch != TorchPeer().seconds().end()) {
    state.counters["torch_us"] = torch->second * 1e6;
    state.counters["ratio"] = ours / torch->second;
  }
}

void BM_SplineLayer192x200(benchmark::State& state) {
  constexpr int kValues = 192 * 200;
  RunPeerGraph(state, "spline_192x200",
               {PeerInput("spline_192x200", 0, 29, kValues, 1), PeerInput("spline_192x200", 1, kValues, 1, 1)});
}
BENCHMARK(BM_SplineLayer192x200)->Unit(benchmark::kMicrosecond);

void BM_RelativePositionKLayerT200C2(benchmark::State& state) {
  RunPeerGraph(state, "relative_k_t200_c2", {PeerInput("relative_k_t200_c2", 0, 9, 200, 2)});
}
BENCHMARK(BM_RelativePositionKLayerT200C2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The first execution installs the runtime's allocation hooks, which must
  // come before any tensor exists.
  { NcnnExecution first; }
  const bool peer_ran =
      TorchPeer().Run(base::test::SourcePath(KELVORA_NCNN_TORCH_PEER), "tts_layer_cases");
  if (peer_ran)
    benchmark::RunSpecifiedBenchmarks();
  else
    fprintf(stderr, "the torch peer failed\n");
  benchmark::Shutdown();
  TorchPeer().RemoveFiles();
  return peer_ran ? 0 : 1;
}
