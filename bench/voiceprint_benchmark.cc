// The speaker embedding extractor on a 1 s window of 16 kHz audio, one core.
// Peers in the same run, through ncnn_torch_peer.py (which writes the very
// graph and samples timed here): torchaudio's Kaldi-compatible filter bank
// for the features and torch on one thread for the network. Counter "ratio"
// is our time over the peer's; "peer_ns" the peer's time per call. Both
// sides are the median CPU time of a call: the peer's thread, and ours with
// the extractor's second inference thread counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/torch_peer_run.h"
#include "sdk/extensions/voiceprint_denoise/impl/speaker_embedding_extractor.h"
#include "sdk/extensions/voiceprint_denoise/impl/speaker_fbank.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/model_encoder.h"

namespace {

using tamrel::bench::MedianCallSeconds;
using tamrel::bench::TorchPeerRun;
using tamrel::kelvora::SpeakerEmbeddingExtractor;
using tamrel::kelvora::SpeakerFbank;

TorchPeerRun& Peer() {
  static TorchPeerRun* peer = [] {
    auto* run = new TorchPeerRun;
    if (!run->Run(base::test::SourcePath(KELVORA_NCNN_TORCH_PEER), "speaker_embedding_case"))
      fprintf(stderr, "the torch peer failed\n");
    return run;
  }();
  return *peer;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The peer's samples (written as floats) back as 16-bit PCM.
std::vector<int16_t> PeerWindow() {
  const std::string bytes = ReadFile(Peer().dir() + "/speaker_embedding.input0.raw");
  std::vector<float> values(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), values.size() * sizeof(float), reinterpret_cast<char*>(values.data()));
  return std::vector<int16_t>(values.begin(), values.end());
}

// The peer's plain graph enciphered as the extractor loads it.
bool LoadPeerGraph(SpeakerEmbeddingExtractor* extractor) {
  const std::string base = Peer().dir() + "/speaker_embedding";
  std::string params;
  std::string weights;
  const ncnn_test::ModelEncoderOptions options;
  if (!ncnn_test::EncodeParamText(ReadFile(base + ".param"), options, &params) ||
      !ncnn_test::EncodeWeights(ReadFile(base + ".bin"), options, &weights)) {
    return false;
  }
  std::ofstream(base + ".tamrelparams", std::ios::binary) << params;
  std::ofstream(base + ".tamrelbin", std::ios::binary) << weights;
  return extractor->Initialize(base + ".tamrelparams", base + ".tamrelbin");
}

void Report(benchmark::State& state, double ours, const char* peer_name) {
  state.SetIterationTime(ours);
  const auto peer = Peer().seconds().find(peer_name);
  if (peer != Peer().seconds().end()) {
    state.counters["peer_ns"] = peer->second * 1e9;
    state.counters["ratio"] = ours / peer->second;
  }
  state.counters["ours_ns"] = ours * 1e9;
}

void BM_SpeakerFeatures(benchmark::State& state) {
  const std::vector<int16_t> window = PeerWindow();
  if (window.size() != 16000) {
    state.SkipWithError("no peer window");
    return;
  }
  SpeakerFbank fbank;
  double ours = 0;
  for (auto _ : state) {
    ours = MedianCallSeconds([&] {
      benchmark::DoNotOptimize(fbank.Compute(window.data(), static_cast<int>(window.size())));
    });
    Report(state, ours, "speaker_fbank");
  }
}

// The whole extraction; "network_ratio" sets its time less the features'
// against torch's network alone.
void BM_SpeakerExtract(benchmark::State& state) {
  const std::vector<int16_t> window = PeerWindow();
  SpeakerEmbeddingExtractor extractor;
  if (window.size() != 16000 || !LoadPeerGraph(&extractor)) {
    state.SkipWithError("no peer window or graph");
    return;
  }
  SpeakerFbank fbank;
  const int count = static_cast<int>(window.size());
  for (auto _ : state) {
    const double whole = MedianCallSeconds(
        [&] { benchmark::DoNotOptimize(extractor.Extract(window.data(), count)); },
        CLOCK_PROCESS_CPUTIME_ID);
    const double features = MedianCallSeconds(
        [&] { benchmark::DoNotOptimize(fbank.Compute(window.data(), count)); },
        CLOCK_PROCESS_CPUTIME_ID);
    state.SetIterationTime(whole);
    state.counters["ours_ns"] = whole * 1e9;
    const auto torch = Peer().seconds().find("speaker_network");
    if (torch != Peer().seconds().end()) {
      state.counters["network_ns"] = (whole - features) * 1e9;
      state.counters["peer_network_ns"] = torch->second * 1e9;
      state.counters["network_ratio"] = (whole - features) / torch->second;
    }
  }
}

BENCHMARK(BM_SpeakerFeatures)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeakerExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
