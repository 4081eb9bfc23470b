// The ncnn-compatible runtime on the graphs speech models are made of, one
// thread unless said. Peers in the same run: PyTorch on one thread
// (ncnn_torch_peer.py writes the very graphs timed here and times its own
// modules; counter "vs_torch" is our time / torch's) and OpenBLAS on one
// thread for the matrix products ("vs_openblas"). "frame_fraction" is the
// share of one 20 ms frame; "memory_at_rest" what a loaded network keeps over
// its weight file's size; "speedup" the second thread's gain in wall time
// ("one_thread_us" over "two_thread_us", the medians of one pass);
// "gflops" and "torch_gflops" the matrix kernel's rate and torch's on the
// same product or convolution; "cpu_per_second" the CPU a host pays for a
// filter every 10 ms; "page_faults" those of one pass over blobs of a steady
// size.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/datareader.h"
#include "platform/ncnn/hooks.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/net.h"
#include "bench/torch_peer_run.h"
#include "testing/base/source_paths.h"

namespace {

// Every block of the runtime, counted in bytes: what a loaded network keeps.
std::atomic<long long> g_live_bytes{0};
const size_t kSizeHeader = 16;

void* CountingMalloc(size_t size) {
  unsigned char* block = static_cast<unsigned char*>(malloc(size + kSizeHeader));
  if (!block) return nullptr;
  memcpy(block, &size, sizeof(size));
  g_live_bytes += (long long)size;
  return block + kSizeHeader;
}

void CountingFree(void* ptr) {
  if (!ptr) return;
  unsigned char* block = static_cast<unsigned char*>(ptr) - kSizeHeader;
  size_t size;
  memcpy(&size, block, sizeof(size));
  g_live_bytes -= (long long)size;
  free(block);
}

tamrel::bench::TorchPeerRun& TorchPeer() {
  static auto* peer = new tamrel::bench::TorchPeerRun;
  return *peer;
}

const std::string& PeerDir() { return TorchPeer().dir(); }

const std::map<std::string, double>& TorchSeconds() { return TorchPeer().seconds(); }

std::map<std::string, double>& OpenBlasSeconds() {
  static auto* seconds = new std::map<std::string, double>;
  return *seconds;
}

using tamrel::bench::MedianCallSeconds;

std::vector<float> RandomVector(size_t n) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// OpenBLAS on the same matrix products as the runtime's cases.
void TimeOpenBlas() {
  openblas_set_num_threads(1);
  printf("openblas_corename %s\n", openblas_get_corename());
  const std::vector<float> w512 = RandomVector(512 * 512), x512 = RandomVector(512);
  std::vector<float> y512(512);
  OpenBlasSeconds()["innerproduct_512"] = MedianCallSeconds([&] {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, 512, 512, 1.f, w512.data(), 512, x512.data(), 1, 0.f, y512.data(), 1);
  });
  const std::vector<float> a = RandomVector(8 * 64 * 64), b = RandomVector(8 * 64 * 64);
  std::vector<float> c(8 * 64 * 64);
  OpenBlasSeconds()["matmul_batched"] = MedianCallSeconds([&] {
    for (int i = 0; i < 8; i++) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 64, 64, 64, 1.f, a.data() + i * 4096, 64,
                  b.data() + i * 4096, 64, 0.f, c.data() + i * 4096, 64);
    }
  });
  const std::vector<float> m1 = RandomVector(512 * 512), m2 = RandomVector(512 * 512);
  std::vector<float> m3(512 * 512);
  OpenBlasSeconds()["matmul_512"] = MedianCallSeconds([&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 512, 512, 512, 1.f, m1.data(), 512, m2.data(), 512, 0.f,
                m3.data(), 512);
  });
  // InnerProduct 512 -> 512 over 100 rows: rows times the transposed weights.
  OpenBlasSeconds()["innerproduct_rows_512"] = MedianCallSeconds([&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 100, 512, 512, 1.f, m1.data(), 512, m2.data(), 512, 0.f,
                m3.data(), 512);
  });
  // GRU 257 -> 256 over 100 frames and InnerProduct 256 -> 257: the input
  // projection, 100 recurrent matrix-vector steps, the output projection.
  const std::vector<float> x = RandomVector(100 * 257), wx = RandomVector(768 * 257), wh = RandomVector(768 * 256),
                           wo = RandomVector(257 * 256), h = RandomVector(256);
  std::vector<float> xs(100 * 768), hs(768), ys(100 * 257);
  OpenBlasSeconds()["gru_sequence"] = MedianCallSeconds([&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 100, 768, 257, 1.f, x.data(), 257, wx.data(), 257, 0.f,
                xs.data(), 768);
    for (int t = 0; t < 100; t++) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, 768, 256, 1.f, wh.data(), 256, h.data(), 1, 0.f, hs.data(), 1);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 100, 257, 256, 1.f, xs.data(), 768, wo.data(), 256, 0.f,
                ys.data(), 257);
  });
}

void SetPeerCounters(benchmark::State& state, const std::string& name) {
  const auto torch = TorchSeconds().find(name);
  if (torch != TorchSeconds().end()) {
    state.counters["vs_torch"] =
        benchmark::Counter(torch->second, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
  const auto blas = OpenBlasSeconds().find(name);
  if (blas != OpenBlasSeconds().end()) {
    state.counters["vs_openblas"] =
        benchmark::Counter(blas->second, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}

void SetFrameFraction(benchmark::State& state) {
  state.counters["frame_fraction"] =
      benchmark::Counter(0.020, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A tensor of the peer's input file `index` of `name`, of `dims` dimensions
// shaped w, h, c.
ncnn::Mat PeerInput(const std::string& name, int index, int dims, int w, int h = 1, int c = 1) {
  ncnn::Mat m = dims == 3 ? ncnn::Mat(w, h, c) : dims == 2 ? ncnn::Mat(w, h) : ncnn::Mat(w);
  std::ifstream in(PeerDir() + "/" + name + ".input" + std::to_string(index) + ".raw", std::ios::binary);
  for (int q = 0; q < c; q++) in.read(reinterpret_cast<char*>(m.channel(q).data), (std::streamsize)w * h * 4);
  return m;
}

bool LoadPeerNet(ncnn::Net& net, const std::string& name, int threads) {
  net.opt.num_threads = threads;
  return net.load_param((PeerDir() + "/" + name + ".param").c_str()) == 0 &&
         net.load_model((PeerDir() + "/" + name + ".bin").c_str()) == 0;
}

#define REQUIRE(condition)                    \
  if (!(condition)) {                         \
    state.SkipWithError("failed: " #condition); \
    return;                                   \
  }

void BM_GruStreamPerFrame(benchmark::State& state) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "gru_stream", 1));
  const ncnn::Mat frame = PeerInput("gru_stream", 0, 2, 257, 1);
  ncnn::Mat h = PeerInput("gru_stream", 1, 2, 256, 1);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("x", frame);
    ex.input("h0", h);
    ncnn::Mat out, hn;
    ex.extract("out", out);
    ex.extract("hn", hn);
    h = hn;
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, "gru_stream");
}
BENCHMARK(BM_GruStreamPerFrame);

void BM_GruSequence100Frames(benchmark::State& state) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "gru_sequence", 1));
  const ncnn::Mat x = PeerInput("gru_sequence", 0, 2, 257, 100);
  const ncnn::Mat h = PeerInput("gru_sequence", 1, 2, 256, 1);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("x", x);
    ex.input("h0", h);
    ncnn::Mat out;
    ex.extract("out", out);
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, "gru_sequence");
}
BENCHMARK(BM_GruSequence100Frames);

void BM_CausalConvStackPerFrame(benchmark::State& state) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "causal_conv_stream", 1));
  const ncnn::Mat frame = PeerInput("causal_conv_stream", 0, 2, 1, 64);
  std::vector<ncnn::Mat> contexts;
  for (int i = 0; i < 4; i++) contexts.push_back(PeerInput("causal_conv_stream", i + 1, 2, 2 << i, 64));
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("x", frame);
    for (int i = 0; i < 4; i++) ex.input(("ctx" + std::to_string(i)).c_str(), contexts[i]);
    ncnn::Mat out;
    ex.extract("c3", out);
    for (int i = 0; i < 4; i++) ex.extract(("ctx" + std::to_string(i) + "_out").c_str(), contexts[i]);
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, "causal_conv_stream");
}
BENCHMARK(BM_CausalConvStackPerFrame);

void BM_CausalConvStackOneSecond(benchmark::State& state) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "causal_conv_whole", 1));
  const ncnn::Mat x = PeerInput("causal_conv_whole", 0, 2, 100, 64);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("x", x);
    ncnn::Mat out;
    ex.extract("c3", out);
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, "causal_conv_whole");
}
BENCHMARK(BM_CausalConvStackOneSecond);

void BM_Conv2dBlock257x4(benchmark::State& state) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "conv2d_block", 1));
  const ncnn::Mat x = PeerInput("conv2d_block", 0, 3, 4, 257, 1);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("x", x);
    ncnn::Mat out;
    ex.extract("out", out);
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, "conv2d_block");
}
BENCHMARK(BM_Conv2dBlock257x4);

void BM_InnerProduct512(benchmark::State& state) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "innerproduct_512", 1));
  const ncnn::Mat x = PeerInput("innerproduct_512", 0, 1, 512);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("x", x);
    ncnn::Mat out;
    ex.extract("out", out);
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, "innerproduct_512");
}
BENCHMARK(BM_InnerProduct512);

// A graph of the peer's inputs "a" and "b", each of `dims` dimensions shaped
// w, h, c, to "out".
void RunTwoInputGraph(benchmark::State& state, const std::string& name, int dims, int w, int h, int c) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, name, 1));
  const ncnn::Mat a = PeerInput(name, 0, dims, w, h, c);
  const ncnn::Mat b = PeerInput(name, 1, dims, w, h, c);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("a", a);
    ex.input("b", b);
    ncnn::Mat out;
    ex.extract("out", out);
    benchmark::DoNotOptimize(out.data);
  }
  SetPeerCounters(state, name);
}

void BM_MatMulBatched8x64x64(benchmark::State& state) { RunTwoInputGraph(state, "matmul_batched", 3, 64, 64, 8); }
BENCHMARK(BM_MatMulBatched8x64x64);

// The reference cases' speech encoder block on 1 s of features.
void RunSpeechEncoder(benchmark::State& state, int threads) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, "speech_encoder", threads));
  const ncnn::Mat x = PeerInput("speech_encoder", 0, 2, 80, 98);
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    ex.input("fbank", x);
    ncnn::Mat out;
    ex.extract("embedding_out", out);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_SpeechEncoderBlock(benchmark::State& state) {
  RunSpeechEncoder(state, 1);
  SetPeerCounters(state, "speech_encoder");
}
BENCHMARK(BM_SpeechEncoderBlock);

// One and two threads in wall time: the speed-up of the second thread (on
// a machine whose two cores are idle).
void BM_SpeechEncoderBlockWallTime(benchmark::State& state) { RunSpeechEncoder(state, (int)state.range(0)); }
BENCHMARK(BM_SpeechEncoderBlockWallTime)->Arg(1)->Arg(2)->UseRealTime();

// One extraction of "out" from a peer graph with one input "x" of `dims`
// dimensions shaped w, h, c.
struct PeerGraph {
  const char* name;
  int dims, w, h, c;
};

void ExtractOnce(const ncnn::Net& net, const ncnn::Mat& x, int threads) {
  ncnn::Extractor ex = net.create_extractor();
  ex.set_num_threads(threads);
  ex.input("x", x);
  ncnn::Mat out;
  ex.extract("out", out);
  benchmark::DoNotOptimize(out.data);
}

// Also "memory_at_rest": what the loaded network keeps over the size of its
// weight file.
void RunPeerGraph(benchmark::State& state, const PeerGraph& graph) {
  const long long before = g_live_bytes;
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, graph.name, 1));
  const double kept = (double)(g_live_bytes - before);
  const ncnn::Mat x = PeerInput(graph.name, 0, graph.dims, graph.w, graph.h, graph.c);
  for (auto _ : state) ExtractOnce(net, x, 1);
  SetPeerCounters(state, graph.name);
  state.counters["memory_at_rest"] =
      kept / (double)std::filesystem::file_size(PeerDir() + "/" + graph.name + ".bin");
}

const PeerGraph kConv1dStacks[] = {
    {"conv1d_stack_d1_l100", 2, 100, 64, 1},  {"conv1d_stack_d1_l300", 2, 300, 64, 1},
    {"conv1d_stack_d1_l1000", 2, 1000, 64, 1}, {"conv1d_stack_d2_l100", 2, 100, 64, 1},
    {"conv1d_stack_d2_l300", 2, 300, 64, 1},  {"conv1d_stack_d2_l1000", 2, 1000, 64, 1},
};
const PeerGraph kDccrnStack = {"dccrn_stack", 3, 100, 257, 2};

// Four Conv1d of 64 channels, kernel 3, dilation 1 or 2 (range 0) over
// range 1 frames.
void BM_Conv1dStack(benchmark::State& state) {
  for (const PeerGraph& graph : kConv1dStacks) {
    if (std::string(graph.name) == "conv1d_stack_d" + std::to_string(state.range(0)) + "_l" +
                                       std::to_string(state.range(1))) {
      RunPeerGraph(state, graph);
      return;
    }
  }
  state.SkipWithError("no such stack");
}
BENCHMARK(BM_Conv1dStack)->ArgsProduct({{1, 2}, {100, 300, 1000}});

void BM_DccrnConvDeconvStack(benchmark::State& state) { RunPeerGraph(state, kDccrnStack); }
BENCHMARK(BM_DccrnConvDeconvStack);

// The matrix kernel's rate beside torch's for a case of `flops` per call:
// "gflops" ours, "torch_gflops" torch's (over the median time of one call).
void SetRateCounters(benchmark::State& state, const std::string& name, double flops) {
  state.counters["gflops"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  const auto torch = TorchSeconds().find(name);
  if (torch != TorchSeconds().end()) state.counters["torch_gflops"] = flops * 1e-9 / torch->second;
}

void BM_MatMul512(benchmark::State& state) {
  RunTwoInputGraph(state, "matmul_512", 2, 512, 512, 1);
  SetRateCounters(state, "matmul_512", 2.0 * 512 * 512 * 512);
}
BENCHMARK(BM_MatMul512);

// Conv1d 128 -> 128, kernel 11, dilation 3 over 4288 frames.
void BM_Conv1dVoiceDecoderShape(benchmark::State& state) {
  RunPeerGraph(state, PeerGraph{"conv1d_128_k11_d3_l4288", 2, 4288, 128, 1});
  SetRateCounters(state, "conv1d_128_k11_d3_l4288", 2.0 * 128 * 128 * 11 * 4288);
}
BENCHMARK(BM_Conv1dVoiceDecoderShape);

// The peer's kernel shapes (kernel_shape_cases), one thread.
const PeerGraph kKernelShapes[] = {
    {"dccrn161_stack", 3, 100, 161, 2},        {"conv1d_stride2_l1000", 2, 1000, 64, 1},
    {"conv1d_dilation2_l1000", 2, 1000, 64, 1}, {"dwconv1d_256_l1000", 2, 1000, 256, 1},
    {"dwconv2d_64_161x100", 3, 100, 161, 64},   {"deconv2d_64_41x100", 3, 100, 41, 64},
};

void BM_KernelShape(benchmark::State& state) {
  const PeerGraph& graph = kKernelShapes[state.range(0)];
  state.SetLabel(graph.name);
  RunPeerGraph(state, graph);
}
BENCHMARK(BM_KernelShape)->DenseRange(0, 5);

// Channel concatenation of two 64 x 41 x 100 tensors.
void BM_ConcatChannels(benchmark::State& state) { RunTwoInputGraph(state, "concat_64x41x100", 3, 100, 41, 64); }
BENCHMARK(BM_ConcatChannels);

void BM_InnerProductRows512(benchmark::State& state) {
  RunPeerGraph(state, PeerGraph{"innerproduct_rows_512", 2, 512, 100, 1});
}
BENCHMARK(BM_InnerProductRows512);

double WallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Wall time of one and of two threads on the same graph, alternating, each
// timed pass after a few untimed ones of its thread count, as a host that
// runs the graph back to back finds the pool's workers awake and each
// thread's columns in its own cache (a pass on one thread leaves them all in
// the caller's): "speedup" is the median one-thread time over the median
// two-thread time (meaningful on two otherwise idle cores).
void MeasureTwoThreadSpeedup(benchmark::State& state, const ncnn::Net& net, const ncnn::Mat& x) {
  const int kUntimedPasses = 3;
  std::vector<double> one, two;
  const auto timed = [&](int threads) {
    for (int i = 0; i < kUntimedPasses; i++) ExtractOnce(net, x, threads);
    const double t0 = WallSeconds();
    ExtractOnce(net, x, threads);
    return WallSeconds() - t0;
  };
  for (auto _ : state) {
    one.push_back(timed(1));
    two.push_back(timed(2));
  }
  state.counters["speedup"] = Median(one) / Median(two);
  state.counters["one_thread_us"] = Median(one) * 1e6;
  state.counters["two_thread_us"] = Median(two) * 1e6;
}

void RunTwoThreadSpeedup(benchmark::State& state, const PeerGraph& graph) {
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, graph.name, 2));
  MeasureTwoThreadSpeedup(state, net, PeerInput(graph.name, 0, graph.dims, graph.w, graph.h, graph.c));
}

// Loads a graph of one input "x" and output "out" from `param`, its weight
// file `floats` seeded normal values times 0.1 after a zero type flag (raw
// floats) word.
bool LoadSeededNet(ncnn::Net& net, const std::string& param, size_t floats, std::mt19937& rng) {
  std::normal_distribution<float> normal(0.f, 1.f);
  std::vector<float> bin(1 + floats);
  for (size_t i = 1; i < bin.size(); i++) bin[i] = normal(rng) * 0.1f;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(param.data());
  ncnn::DataReaderFromMemory reader(text, param.size());
  if (net.load_param(reader) != 0) return false;
  unsigned char* image = net.create_weight_image(bin.size() * sizeof(float));
  if (!image) return false;
  memcpy(image, bin.data(), bin.size() * sizeof(float));
  return net.load_model_image(0, bin.size() * sizeof(float)) == 0;
}

// The DCCRN-like stack's transposed convolutions on their own, as there
// (kernel 5 x 2, stride 2 over the bins, ReLU) but with seeded weights and
// inputs; range 0: the decoder layer, 0 to 2.
void BM_TwoThreadSpeedupDccrnDeconvolution(benchmark::State& state) {
  struct Shape {
    int in_h, inch, outch;
  };
  const Shape kShapes[] = {{33, 64, 32}, {65, 64, 16}, {129, 32, 2}};
  const Shape& s = kShapes[state.range(0)];
  const int frames = 100;
  const int weights = s.inch * s.outch * 10;
  const std::string param = "7767517\n2 2\nInput input 0 1 x\nDeconvolution dec 1 1 x out 0=" +
                            std::to_string(s.outch) + " 1=2 11=5 3=1 13=2 4=0 15=1 14=2 16=2 5=1 6=" +
                            std::to_string(weights) + " 9=1\n";
  std::mt19937 rng(5);
  ncnn::Net net;
  net.opt.num_threads = 2;
  REQUIRE(LoadSeededNet(net, param, (size_t)weights + s.outch, rng));
  std::normal_distribution<float> normal(0.f, 1.f);
  ncnn::Mat x(frames, s.in_h, s.inch);
  for (int q = 0; q < s.inch; q++) {
    float* p = x.channel(q);
    for (int i = 0; i < frames * s.in_h; i++) p[i] = normal(rng);
  }
  MeasureTwoThreadSpeedup(state, net, x);
}
BENCHMARK(BM_TwoThreadSpeedupDccrnDeconvolution)->DenseRange(0, 2)->UseRealTime();

// Range 0: the frames, 100, 300 or 1000 (dilation 1).
void BM_TwoThreadSpeedupConv1dStack(benchmark::State& state) {
  for (int i = 0; i < 3; i++) {
    if (kConv1dStacks[i].w == state.range(0)) {
      RunTwoThreadSpeedup(state, kConv1dStacks[i]);
      return;
    }
  }
  state.SkipWithError("no such stack");
}
BENCHMARK(BM_TwoThreadSpeedupConv1dStack)->Arg(100)->Arg(300)->Arg(1000)->UseRealTime();

void BM_TwoThreadSpeedupDccrnStack(benchmark::State& state) { RunTwoThreadSpeedup(state, kDccrnStack); }
BENCHMARK(BM_TwoThreadSpeedupDccrnStack)->UseRealTime();

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A host running a neural filter every 10 ms of wall time: the 64-channel
// Conv1d stack over 100 frames on range 0 threads, 300 passes.
// "cpu_per_second" is the process's CPU time per wall second (in cores):
// the passes' own work plus what the pool's idle workers burn between them.
void BM_FilterCadenceCpu(benchmark::State& state) {
  const int threads = (int)state.range(0);
  ncnn::Net net;
  REQUIRE(LoadPeerNet(net, kConv1dStacks[0].name, threads));
  const PeerGraph& g = kConv1dStacks[0];
  const ncnn::Mat x = PeerInput(g.name, 0, g.dims, g.w, g.h, g.c);
  const int kPasses = 300;
  const long kPeriodNs = 10 * 1000 * 1000;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    ExtractOnce(net, x, threads);
    const double cpu0 = ProcessCpuSeconds(), wall0 = WallSeconds();
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < kPasses; i++) {
      ExtractOnce(net, x, threads);
      next.tv_nsec += kPeriodNs;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        next.tv_sec++;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    cpu += ProcessCpuSeconds() - cpu0;
    wall += WallSeconds() - wall0;
  }
  state.counters["cpu_per_second"] = cpu / wall;
}
BENCHMARK(BM_FilterCadenceCpu)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime();

long MinorFaults() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Blobs of about 2.2 MiB (192 channels x 3000 frames: three 1x1 Conv1d) on
// the runtime's own memory (the default hooks, not the counting ones), each
// pass with a fresh blob pool as a synthesis session has:
// "page_faults" per pass.
void BM_SteadyBlobPageFaults(benchmark::State& state) {
  const int kChannels = 192, kFrames = 3000, kLayers = 3;
  std::string param = "7767517\n" + std::to_string(kLayers + 1) + " " + std::to_string(kLayers + 1) +
                      "\nInput input 0 1 x\n";
  for (int i = 0; i < kLayers; i++) {
    param += "Convolution1D conv" + std::to_string(i) + " 1 1 " + (i ? "c" + std::to_string(i - 1) : "x") + " " +
             (i + 1 < kLayers ? "c" + std::to_string(i) : "out") + " 0=" + std::to_string(kChannels) +
             " 1=1 5=1 6=" + std::to_string(kChannels * kChannels) + "\n";
  }
  // The counting hooks' blocks stay theirs: nothing made before is freed here.
  ncnn::SetNcnnAllocHooks(&malloc, &free);
  {
    std::mt19937 rng(7);
    ncnn::Net net;
    net.opt.num_threads = 1;
    if (LoadSeededNet(net, param, (size_t)kLayers * kChannels * (kChannels + 1), rng)) {
      ncnn::Mat x(kFrames, kChannels);
      x.fill(0.5f);
      const long before = MinorFaults();
      for (auto _ : state) {
        ncnn::PoolAllocator pool;
        pool.set_size_compare_ratio(0.f);
        pool.set_size_drop_threshold(2);
        ncnn::Extractor ex = net.create_extractor();
        ex.set_blob_allocator(&pool);
        ex.input("x", x);
        ncnn::Mat out;
        ex.extract("out", out);
        benchmark::DoNotOptimize(out.data);
      }
      state.counters["page_faults"] =
          benchmark::Counter((double)(MinorFaults() - before), benchmark::Counter::kAvgIterations);
    } else {
      state.SkipWithError("failed to load the graph");
    }
  }
  ncnn::SetNcnnAllocHooks(&CountingMalloc, &CountingFree);
}
BENCHMARK(BM_SteadyBlobPageFaults);

// The 140m echo filter's contract through a pass-through graph: 41 inputs,
// 38 of them extracted, about 252,000 state values per session.
void BM_SessionChurn140m(benchmark::State& state) {
  const int kInputs = 41, kExtracts = 38, kValues = 252160 / kInputs;
  std::string param = "7767517\n" + std::to_string(kInputs + kExtracts) + " " +
                      std::to_string(kInputs + kExtracts) + "\n";
  for (int i = 0; i < kInputs; i++) param += "Input in" + std::to_string(i) + " 0 1 s" + std::to_string(i) + "\n";
  for (int i = 0; i < kExtracts; i++) {
    param += "Noop pass" + std::to_string(i) + " 1 1 s" + std::to_string(i) + " o" + std::to_string(i) + "\n";
  }
  ncnn::Net net;
  net.opt.num_threads = 1;
  REQUIRE(net.load_param_mem(param.c_str()) == 0);
  std::vector<ncnn::Mat> inputs;
  for (int i = 0; i < kInputs; i++) {
    inputs.emplace_back(kValues);
    inputs.back().fill(0.5f);
  }
  std::vector<std::string> in_names, out_names;
  for (int i = 0; i < kInputs; i++) in_names.push_back("s" + std::to_string(i));
  for (int i = 0; i < kExtracts; i++) out_names.push_back("o" + std::to_string(i));
  for (auto _ : state) {
    ncnn::Extractor ex = net.create_extractor();
    for (int i = 0; i < kInputs; i++) ex.input(in_names[i].c_str(), inputs[i]);
    for (int i = 0; i < kExtracts; i++) {
      ncnn::Mat out;
      ex.extract(out_names[i].c_str(), out);
      benchmark::DoNotOptimize(out.data);
    }
  }
  SetFrameFraction(state);
}
BENCHMARK(BM_SessionChurn140m);

}  // namespace

int main(int argc, char** argv) {
  ncnn::SetNcnnAllocHooks(&CountingMalloc, &CountingFree);
  benchmark::Initialize(&argc, argv);
  const bool peer_ran = TorchPeer().Run(base::test::SourcePath(KELVORA_NCNN_TORCH_PEER), "");
  if (peer_ran) {
    TimeOpenBlas();
    benchmark::RunSpecifiedBenchmarks();
  } else {
    fprintf(stderr, "the torch peer failed\n");
  }
  benchmark::Shutdown();
  TorchPeer().RemoveFiles();
  return peer_ran ? 0 : 1;
}
