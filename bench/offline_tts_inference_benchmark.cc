// The offline voice graphs' own layers, run as the synthesiser runs them: a
// one-layer enciphered graph loaded by NcnnExecution, one NcnnSession per
// call (input, extraction, the copy out of the session's pool). The peer in
// the same run is PyTorch on one thread (ncnn_torch_peer.py, group
// "tts_layer_cases"), computing the same thing with tensor operations on the
// same inputs. Counters: "ours_us" and "torch_us", the median CPU time of one
// call on the calling thread, and "ratio", ours over torch's.
//
// Then the synthesiser's three stages on a 40-token group of the made-up test
// voice (testing/tts/make_test_voice.py): Prepare, BuildLatent and
// DecodeLatentRanges over the group's clauses. The voice's graphs are tiny,
// so these time the synthesiser's own work around them (noise, latent
// sampling, copies, clause ranges); "graph_us" is the graphs' share as the
// stage itself measures it and "own_us" the rest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/torch_peer_run.h"
#include "platform/ncnn/mat.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"
#include "sdk/kelvora/tts/offline/internal/inference/tts_custom_layers.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/model_encoder.h"

namespace {

using tamrel::kelvora::tts::ClauseLatentRange;
using tamrel::kelvora::tts::MixedVitsSynthesizer;
using tamrel::kelvora::tts::ModelConfig;
using tamrel::kelvora::tts::NcnnExecution;
using tamrel::kelvora::tts::NcnnExecutionOptions;
using tamrel::kelvora::tts::NcnnSession;
using tamrel::kelvora::tts::PhonemeIdMap;
using tamrel::kelvora::tts::PreparedSynthesis;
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

// The test voice at 22050 Hz and a 40-token group: "^", the case's words
// repeated, "$"; clauses end at each comma and full stop.
struct VoiceGroup {
  MixedVitsSynthesizer synthesizer;
  std::vector<int32_t> tokens;
  std::vector<size_t> separators;
  bool ready = false;
};

VoiceGroup& Group() {
  static auto* group = [] {
    auto* g = new VoiceGroup;
    const std::string dir = base::test::BuildPath(TTS_TEST_VOICE_DIR);
    ModelConfig config;
    PhonemeIdMap ids;
    if (ModelConfig::Load(dir, &config, &ids, 22050) != 0 ||
        g->synthesizer.Initialize(dir, config, 1, false, 22050) != 0)
      return g;
    const char* const words[] = {"n", "i", "3", "h", "ao", "3", "，", "_", "sh", "i", "4", "。"};
    g->tokens.push_back(ids.BosId());
    for (size_t i = 0; g->tokens.size() < 39; ++i) {
      const std::string word = words[i % std::size(words)];
      if ((word == "，" || word == "。") && g->tokens.size() < 38)
        g->separators.push_back(g->tokens.size());
      g->tokens.push_back(ids.GetTokenId(word));
    }
    g->tokens.push_back(ids.EosId());
    g->ready = true;
    return g;
  }();
  return *group;
}

// A stage timed call by call: its whole time and the graphs' share of it.
class StageTimes {
 public:
  template <typename Call>
  void Time(Call call) {
    const auto start = std::chrono::steady_clock::now();
    graph_us_ += static_cast<double>(call());
    whole_us_ += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }

  void Report(benchmark::State& state) const {
    const double calls = static_cast<double>(state.iterations());
    if (calls == 0)
      return;
    state.counters["graph_us"] = graph_us_ / calls;
    state.counters["own_us"] = (whole_us_ - graph_us_) / calls;
  }

 private:
  double graph_us_ = 0;
  double whole_us_ = 0;
};

// Each stage's inputs made by the stages before it; false when one failed.
bool PrepareGroup(PreparedSynthesis* prepared, ncnn::Mat* latent, std::vector<ClauseLatentRange>* ranges) {
  VoiceGroup& g = Group();
  int32_t frames = 0;
  return g.ready && g.synthesizer.Prepare(g.tokens, prepared, nullptr, 1.f) == 0 &&
         (!latent || g.synthesizer.BuildLatent(*prepared, latent, &frames) == 0) &&
         (!ranges || MixedVitsSynthesizer::BuildClauseLatentRanges(prepared->durations, Group().separators, ranges) == 0);
}

void BM_SynthesizerPrepare40Tokens(benchmark::State& state) {
  PreparedSynthesis prepared;
  if (!PrepareGroup(&prepared, nullptr, nullptr)) {
    state.SkipWithError("the test voice did not prepare");
    return;
  }
  StageTimes times;
  for (auto _ : state) {
    times.Time([&] {
      int64_t encoder_us = 0;
      Group().synthesizer.Prepare(Group().tokens, &prepared, &encoder_us, 1.f);
      return encoder_us;
    });
  }
  times.Report(state);
}
BENCHMARK(BM_SynthesizerPrepare40Tokens)->Unit(benchmark::kMicrosecond);

void BM_SynthesizerBuildLatent40Tokens(benchmark::State& state) {
  PreparedSynthesis prepared;
  ncnn::Mat latent;
  if (!PrepareGroup(&prepared, &latent, nullptr)) {
    state.SkipWithError("the test voice did not prepare");
    return;
  }
  int32_t frames = 0;
  for (auto _ : state) {
    Group().synthesizer.BuildLatent(prepared, &latent, &frames);
    benchmark::DoNotOptimize(latent.data);
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_SynthesizerBuildLatent40Tokens)->Unit(benchmark::kMicrosecond);

void BM_SynthesizerDecodeLatentRanges40Tokens(benchmark::State& state) {
  PreparedSynthesis prepared;
  ncnn::Mat latent;
  std::vector<ClauseLatentRange> ranges;
  if (!PrepareGroup(&prepared, &latent, &ranges)) {
    state.SkipWithError("the test voice did not prepare");
    return;
  }
  std::vector<float> pcm;
  StageTimes times;
  for (auto _ : state) {
    times.Time([&] {
      int64_t decoder_us = 0;
      Group().synthesizer.DecodeLatentRanges(latent, ranges, &pcm, &decoder_us);
      return decoder_us;
    });
  }
  state.counters["clauses"] = static_cast<double>(ranges.size());
  state.counters["samples"] = static_cast<double>(pcm.size());
  times.Report(state);
}
BENCHMARK(BM_SynthesizerDecodeLatentRanges40Tokens)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The first execution installs the runtime's allocation hooks, which must
  // come before any tensor exists.
  { NcnnExecution first; }
  const bool peer_ran =
      TorchPeer().Run(base::test::SourcePath(KELVORA_NCNN_TORCH_PEER), "tts_layer_cases");
  if (!peer_ran)
    fprintf(stderr, "the torch peer failed\n");
  // The layer benchmarks skip themselves without the peer's files.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TorchPeer().RemoveFiles();
  return peer_ran ? 0 : 1;
}
