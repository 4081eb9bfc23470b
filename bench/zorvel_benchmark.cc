// One Zorvel inference per 10 ms hop of a random model at the engine's
// limits (dense 70 -> 256, a convolution window of 1536 values, a GRU of
// hidden 256, two dense outputs of 34), next to two peers in the same run:
// the same modules in PyTorch CPU (one thread, one call per hop, timed by
// zorvel_benchmark_peer.py, counter vs_torch) and OpenBLAS cblas_sgemv on one
// thread over the same matrices (counter vs_openblas). Ratios are our time
// over the peer's.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/zorvel/zorvel_test_support.h"
#include "zorvel/zorvel_inference_engine.h"

namespace tamrel::zorvel {
namespace {

// Width of each input frame, the dense layer's 70 inputs.
constexpr int kModelInputSize = 70;

// Column-major: with rows 3, element (i=1, j=2) sits at 2 * 3 + 1 = 7, and rows is the leading
// dimension passed to cblas_sgemv.
struct Matrix {
  int rows = 0;
  int cols = 0;
  std::vector<float> values;  // column-major: [j * rows + i]
};

// Filled once by GetPeers; ready is set only when torch reported a positive time and at least one
// matrix was read.
struct Peers {
  bool ready = false;
  std::string model_path;
  std::vector<Matrix> matrices;
  double torch_us_per_hop = 0.0;
  double openblas_us_per_hop = 0.0;
  std::string torch_version;
  std::string torch_blas;
};

// Each record is two int32 values (rows, cols) then rows * cols floats, in native byte order; the
// loop ends when a shape can no longer be read, and a missing file yields no matrices.
std::vector<Matrix> ReadMatrices(const std::string& path) {
  std::vector<Matrix> matrices;
  std::ifstream in(path, std::ios::binary);
  int32_t shape[2];
  while (in.read(reinterpret_cast<char*>(shape), sizeof(shape))) {
    Matrix m;
    m.rows = shape[0];
    m.cols = shape[1];
    m.values.resize(static_cast<size_t>(m.rows) * m.cols);
    in.read(reinterpret_cast<char*>(m.values.data()),
            static_cast<std::streamsize>(m.values.size() * sizeof(float)));
    matrices.push_back(std::move(m));
  }
  return matrices;
}

// One hop of the anchor: y += A x for every matrix of the model.
void OpenBlasHop(const std::vector<Matrix>& matrices, std::vector<float>* x,
                 std::vector<float>* y) {
  // Beta 1 adds into y rather than overwriting it, and every matrix reads the same x, so x needs
  // at least cols and y at least rows entries for each matrix.
  for (const Matrix& m : matrices) {
    cblas_sgemv(CblasColMajor, CblasNoTrans, m.rows, m.cols, 1.0f, m.values.data(), m.rows,
                x->data(), 1, 1.0f, y->data(), 1);
  }
}

// x and y take the longest dimension so that every matrix fits; seven runs of 400 hops each, and
// the median per-hop time is returned (index 3 of the 7 once sorted).
double OpenBlasMicrosecondsPerHop(const std::vector<Matrix>& matrices) {
  size_t longest = 0;
  for (const Matrix& m : matrices)
    longest = std::max<size_t>(longest, std::max(m.rows, m.cols));
  std::vector<float> x(longest, 0.5f);
  std::vector<float> y(longest, 0.0f);
  constexpr int kHops = 400;
  std::vector<double> runs;
  for (int repeat = 0; repeat < 7; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (int hop = 0; hop < kHops; ++hop)
      OpenBlasHop(matrices, &x, &y);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    runs.push_back(took.count() / kHops);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// Built on first use and kept for the process, so the peer script and the OpenBLAS timing run once
// for both benchmarks; any failure returns it with ready false, and both then skip.
const Peers& GetPeers() {
  static Peers* const peers = [] {
    auto* made = new Peers;
    // One OpenBLAS thread before any timing, matching the single-threaded torch peer.
    openblas_set_num_threads(1);
    base::FilePath folder;
    if (!base::CreateNewTempDirectory("kelvora_zorvel_bench_", &folder))
      return made;
    if (!tamrel::test::RunProgram({"/usr/bin/python3",
                                   base::test::SourcePath(KELVORA_ZORVEL_BENCH_PEER),
                                   tamrel::test::ZorvelWriterDirectory(), folder.value()},
                                  folder.Append("peer.log").value())) {
      std::fprintf(stderr, "peer failed, see %s\n", folder.Append("peer.log").value().c_str());
      return made;
    }
    made->model_path = folder.Append("model.zorvel").value();
    made->matrices = ReadMatrices(folder.Append("matrices.bin").value());
    std::ifstream torch(folder.Append("torch.txt").value());
    std::string key;
    // torch.txt is read as whitespace-separated key and value tokens; tokens matching no key are
    // passed over.
    while (torch >> key) {
      if (key == "us_per_hop")
        torch >> made->torch_us_per_hop;
      else if (key == "version")
        torch >> made->torch_version;
      else if (key == "blas")
        torch >> made->torch_blas;
    }
    made->openblas_us_per_hop = OpenBlasMicrosecondsPerHop(made->matrices);
    std::fprintf(stderr, "torch %s (BLAS %s): %.1f us per hop; OpenBLAS %s: %.1f us per hop\n",
                 made->torch_version.c_str(), made->torch_blas.c_str(), made->torch_us_per_hop,
                 openblas_get_corename(), made->openblas_us_per_hop);
    // A positive torch time keeps vs_torch from dividing by zero.
    made->ready = made->torch_us_per_hop > 0 && !made->matrices.empty();
    return made;
  }();
  return *peers;
}

void BM_ZorvelInferencePerHop(benchmark::State& state) {
  const Peers& peers = GetPeers();
  if (!peers.ready) {
    state.SkipWithError("peer did not run");
    return;
  }
  ZorvelInferenceEngine engine;
  // The engine writes its load lines to standard output; keep the report clean.
  std::fflush(stdout);
  // stdout is flushed before redirecting, so earlier output is not lost to /dev/null, and again
  // before restoring, so buffered load lines land there; if dup or open fails, the load lines
  // reach the real stdout.
  const int saved_stdout = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0)
    dup2(null_fd, STDOUT_FILENO);
  const bool loaded = engine.LoadModel(peers.model_path.c_str());
  std::fflush(stdout);
  if (saved_stdout >= 0) {
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
  }
  if (null_fd >= 0)
    close(null_fd);
  if (!loaded) {
    state.SkipWithError("model did not load");
    return;
  }
  // Fixed seed 5 gives the same 64 frames every run; cycling through them varies the input from
  // hop to hop.
  std::mt19937 random(5);
  std::normal_distribution<float> normal;
  std::vector<ZorvelTensor> frames;
  for (int i = 0; i < 64; ++i) {
    ZorvelTensor frame(1, 1, kModelInputSize);
    for (float& v : frame.values())
      v = normal(random);
    frames.push_back(std::move(frame));
  }
  std::vector<std::unique_ptr<ZorvelTensor>> outputs;
  size_t hop = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Cleared each hop so that outputs does not grow across iterations.
    outputs.clear();
    engine.Inference(frames[hop++ % frames.size()], &outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  // Wall time over the whole loop divided by iterations: 2000 us over 100 iterations gives 20 us
  // per hop, a real-time factor of 20 / 10000 = 0.002.
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  const double us_per_hop = took.count() / static_cast<double>(state.iterations());
  state.counters["us_per_hop"] = us_per_hop;
  state.counters["vs_torch"] = us_per_hop / peers.torch_us_per_hop;
  state.counters["vs_openblas"] = us_per_hop / peers.openblas_us_per_hop;
  // Real-time factor of one 10 ms hop.
  state.counters["rtf"] = us_per_hop / 10000.0;
}
BENCHMARK(BM_ZorvelInferencePerHop)->Unit(benchmark::kMicrosecond);

void BM_OpenBlasSgemvPerHop(benchmark::State& state) {
  const Peers& peers = GetPeers();
  if (!peers.ready) {
    state.SkipWithError("peer did not run");
    return;
  }
  // 1536 is the convolution window, the longest dimension, so x and y cover every matrix's columns
  // and rows.
  std::vector<float> x(1536, 0.5f);
  std::vector<float> y(1536, 0.0f);
  for (auto _ : state) {
    // Timed by the framework per iteration, unlike the median of OpenBlasMicrosecondsPerHop used
    // for vs_openblas.
    OpenBlasHop(peers.matrices, &x, &y);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_OpenBlasSgemvPerHop)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamrel::zorvel
