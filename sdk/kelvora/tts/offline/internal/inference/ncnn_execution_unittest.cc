/*
 * Tests NcnnExecution and NcnnSession: loading a graph with the TTS custom layers, running each
 * stored reference case and comparing its outputs with the stored results, and the -1 result and
 * single log line that each kind of misuse produces. Reference cases are read once into a static
 * vector, and LayerCase looks one up by name. The TempDirTest fixture writes small encoded graphs
 * for extraction failures, flip-axis checks and the bound on memory kept between sessions. A probe
 * layer records its workspace pointer for that last check. The tests rely on one order of calls:
 * RegisterCustomLayers first, then a single successful Load, then sessions.
 */
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"
#include "platform/ncnn/layer.h"
#include "platform/ncnn/paramdict.h"
#include "sdk/kelvora/tts/offline/internal/inference/tts_custom_layers.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/model_encoder.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/ncnn/reference_cases.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using ncnn_test::ReferenceCase;

// Default options except a single thread; every successful Load in this file uses it.
NcnnExecutionOptions OneThread() {
  NcnnExecutionOptions options;
  options.num_threads = 1;
  return options;
}

// Built on first use and never freed, so the vector outlives every test. An empty load records a
// failure with the loader's error text but still returns the empty vector, which the first test
// then asserts against.
const std::vector<ReferenceCase>& LayerCases() {
  static const auto* cases = [] {
    std::string error;
    auto* loaded = new std::vector<ReferenceCase>(
        ncnn_test::LoadReferenceCases(base::test::BuildPath(TTS_LAYER_REFERENCE_DIR), &error));
    EXPECT_FALSE(loaded->empty()) << error;
    return loaded;
  }();
  return *cases;
}

// Linear search by name. An unknown name records a test failure and returns a shared
// default-constructed case, so callers still get a reference to use.
const ReferenceCase& LayerCase(const std::string& name) {
  for (const ReferenceCase& c : LayerCases()) {
    if (c.name == name)
      return c;
  }
  ADD_FAILURE() << "no case " << name;
  static const ReferenceCase* none = new ReferenceCase;
  return *none;
}

// Feeds the case's inputs by ordinal and extracts its outputs by ordinal, in
// one session; empty when every output is within tolerance.
std::string RunCase(const NcnnExecution& execution, const ReferenceCase& c) {
  // The counts are compared before a session is made, so the ordinal loops below never ask for an
  // index past the graph's blobs.
  if (execution.InputCount() != c.inputs.size() || execution.OutputCount() != c.outputs.size())
    return c.name + ": blob counts differ";
  // Every input is fed into this one session before any output is extracted.
  NcnnSession session(execution);
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    if (session.Input(execution.InputBlobIndex(i), ncnn_test::ReferenceMat(c.inputs[i])) != 0)
      return c.name + ": input failed";
  }
  // Mismatches are collected over all outputs instead of stopping at the first one. A failed
  // extraction still returns at once.
  std::string failures;
  for (size_t i = 0; i < c.outputs.size(); ++i) {
    ncnn::Mat out;
    if (session.Extract(execution.OutputBlobIndex(i), &out) != 0)
      return c.name + ": extraction failed";
    const std::string mismatch = ncnn_test::CompareWithReference(out, c.outputs[i], c.tolerance);
    if (!mismatch.empty())
      failures += c.name + ": " + mismatch + "\n";
  }
  return failures;
}

// Returns -2 for a failed registration so it can be told apart from Load's own results. Passing
// false loads the graph without the custom layers.
int32_t LoadCase(NcnnExecution& execution, const ReferenceCase& c, bool register_layers = true) {
  if (register_layers && execution.RegisterCustomLayers(&RegisterTtsCustomLayers) != 0)
    return -2;
  return execution.Load(c.param_path, c.bin_path, OneThread());
}

// Each case gets a fresh execution, because an execution accepts only one Load. The ASSERT stops
// the whole test at the first case that fails to load.
TEST(NcnnExecutionTest, EveryLayerCaseMatchesNumpy) {
  ASSERT_FALSE(LayerCases().empty());
  for (const ReferenceCase& c : LayerCases()) {
    NcnnExecution execution;
    ASSERT_EQ(LoadCase(execution, c), 0) << c.name;
    EXPECT_EQ(RunCase(execution, c), "");
  }
}

// Without registration the flip graph cannot load. Exactly one of the two load lines must appear,
// whether param or model parsing is the step that fails, and the failed load leaves no inputs.
TEST(NcnnExecutionTest, GraphOfTheVoiceLayersNeedsTheirRegistration) {
  const ReferenceCase& c = LayerCase("flip_1d");
  test::ScopedLogSinkCapture capture;
  NcnnExecution execution;
  EXPECT_EQ(LoadCase(execution, c, /*register_layers=*/false), -1);
  EXPECT_EQ(capture.LinesContaining("ncnn load_param failed, path:" + c.param_path + " code:").size() +
                capture.LinesContaining("ncnn load_model failed, path:" + c.bin_path + " code:").size(),
            1u);
  EXPECT_EQ(execution.InputCount(), 0u);
}

// Lets the test prove that a registration refused after loading never reaches the registrar.
int g_registrar_calls = 0;

bool CountingRegistrar(ncnn::Net* net) {
  ++g_registrar_calls;
  return RegisterTtsCustomLayers(net);
}

// A registrar that reports failure, which RegisterCustomLayers turns into -1.
bool RefusingRegistrar(ncnn::Net*) {
  return false;
}

// One execution goes through misuse both before and after a successful load, and each misuse logs
// exactly one line. After the refused calls, the final RunCase shows that the loaded graph still
// works.
TEST(NcnnExecutionTest, LifecycleMisuseFailsWithItsLine) {
  const ReferenceCase& c = LayerCase("relative_k_t3_c2");
  NcnnExecution execution;
  {
    test::ScopedLogSinkCapture capture;
    EXPECT_EQ(execution.RegisterCustomLayers(nullptr), -1);
    EXPECT_EQ(execution.RegisterCustomLayers(&RefusingRegistrar), -1);
    // Before Load the graph has no inputs, so even ordinal 0 is out of range.
    EXPECT_EQ(execution.InputBlobIndex(0), -1);
    EXPECT_EQ(execution.InputCount(), 0u);
    EXPECT_EQ(capture.LinesContaining("custom layer registrar must not be null").size(), 1u);
    EXPECT_EQ(capture.LinesContaining("custom layer registration failed").size(), 1u);
    EXPECT_EQ(capture.LinesContaining("ncnn input ordinal is out of range: 0").size(), 1u);
  }
  {
    // The thread count is refused before any file is opened.
    test::ScopedLogSinkCapture capture;
    NcnnExecutionOptions no_threads = OneThread();
    no_threads.num_threads = 0;
    EXPECT_EQ(execution.Load("/nonexistent/graph.param", "/nonexistent/graph.bin", no_threads), -1);
    // Exactly one line is logged: the missing files never produce a load_param line, because the
    // thread check comes first.
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.last().find("ncnn thread count must be positive"), std::string::npos);
  }
  ASSERT_EQ(execution.RegisterCustomLayers(&RegisterTtsCustomLayers), 0);
  ASSERT_EQ(execution.Load(c.param_path, c.bin_path, OneThread()), 0);
  ASSERT_EQ(execution.InputCount(), 1u);
  ASSERT_EQ(execution.OutputCount(), 1u);

  test::ScopedLogSinkCapture capture;
  // The counter is global, so it is reset before the call that is being counted.
  g_registrar_calls = 0;
  EXPECT_EQ(execution.RegisterCustomLayers(&CountingRegistrar), -1);
  // The already-loaded check runs before the registrar would be called.
  EXPECT_EQ(g_registrar_calls, 0);
  EXPECT_EQ(execution.Load(c.param_path, c.bin_path, OneThread()), -1);
  EXPECT_EQ(execution.InputBlobIndex(1), -1);
  EXPECT_EQ(execution.OutputBlobIndex(1), -1);
  EXPECT_EQ(capture.LinesContaining("custom layers must be registered before loading").size(), 1u);
  EXPECT_EQ(capture.LinesContaining("ncnn graph is already loaded").size(), 1u);
  EXPECT_EQ(capture.LinesContaining("ncnn input ordinal is out of range: 1").size(), 1u);
  EXPECT_EQ(capture.LinesContaining("ncnn output ordinal is out of range: 1").size(), 1u);
  // Still the graph it was.
  EXPECT_EQ(RunCase(execution, c), "");
}

TEST(NcnnExecutionTest, MissingFilesNameThePathAndCode) {
  const ReferenceCase& c = LayerCase("flip_1d");
  struct Case {
    std::string param;
    std::string bin;
    std::string line;
  };
  // Each row breaks one of the two files, and the logged code is -1 for both.
  const Case kCases[] = {
      {"/nonexistent/a.param", c.bin_path, "ncnn load_param failed, path:/nonexistent/a.param code:-1"},
      {c.param_path, "/nonexistent/a.bin", "ncnn load_model failed, path:/nonexistent/a.bin code:-1"},
  };
  for (const Case& row : kCases) {
    test::ScopedLogSinkCapture capture;
    // A fresh execution and a fresh capture per row, so each row's line is counted alone.
    NcnnExecution execution;
    ASSERT_EQ(execution.RegisterCustomLayers(&RegisterTtsCustomLayers), 0);
    EXPECT_EQ(execution.Load(row.param, row.bin, OneThread()), -1);
    EXPECT_EQ(capture.LinesContaining(row.line).size(), 1u) << row.line;
    EXPECT_EQ(execution.InputCount(), 0u);
  }
}

// The extracted Mat must survive the destruction of its session.
TEST(NcnnExecutionTest, ExtractedBlobOutlivesItsSession) {
  const ReferenceCase& c = LayerCase("relative_k_t50_c3");
  NcnnExecution execution;
  ASSERT_EQ(LoadCase(execution, c), 0);
  ncnn::Mat kept;
  {
    NcnnSession session(execution);
    ASSERT_EQ(session.Input(execution.InputBlobIndex(0), ncnn_test::ReferenceMat(c.inputs[0])), 0);
    ASSERT_EQ(session.Extract(execution.OutputBlobIndex(0), &kept), 0);
  }
  // With no allocator, the kept Mat does not point back into memory the session or execution owns,
  // so it still matches the reference after the session is gone.
  EXPECT_EQ(kept.allocator, nullptr);
  EXPECT_EQ(ncnn_test::CompareWithReference(kept, c.outputs[0], c.tolerance), "");
}

// Writes hand-written graphs into a temporary folder so that shapes and layers the reference cases
// lack can be exercised.
class NcnnExecutionGraphTest : public base::test::TempDirTest {
 protected:
  // `param_text` and no weights, enciphered into the temporary folder.
  void WriteGraph(const std::string& param_text) {
    std::string param, weights;
    ASSERT_TRUE(ncnn_test::EncodeParamText(param_text, {}, &param));
    ASSERT_TRUE(ncnn_test::EncodeWeights("", {}, &weights));
    std::ofstream(ParamPath(), std::ios::binary) << param;
    std::ofstream(BinPath(), std::ios::binary) << weights;
  }
  // Both files share the fixture's temporary folder, so each test has one graph at a time.
  std::string ParamPath() const { return Path("graph.param").value(); }
  std::string BinPath() const { return Path("graph.bin").value(); }
};

TEST_F(NcnnExecutionGraphTest, ExtractionFailuresNameTheBlobAndCode) {
  // A flip of axis 2 on a 2-D input fails in the layer with -1.
  WriteGraph("7767517\n2 2\nInput in 0 1 x\nFlip flip 1 1 x y -23300=1,2\n");
  NcnnExecution execution;
  ASSERT_EQ(execution.RegisterCustomLayers(&RegisterTtsCustomLayers), 0);
  ASSERT_EQ(execution.Load(ParamPath(), BinPath(), OneThread()), 0);
  const int32_t x = execution.InputBlobIndex(0);
  const int32_t y = execution.OutputBlobIndex(0);

  test::ScopedLogSinkCapture capture;
  NcnnSession session(execution);
  // -1 is no blob index, so Input fails with its own line before the real input is given.
  EXPECT_EQ(session.Input(-1, ncnn_test::MakeMat(2, 2, {1, 2, 3, 4})), -1);
  ASSERT_EQ(session.Input(x, ncnn_test::MakeMat(2, 2, {1, 2, 3, 4})), 0);
  // out is pre-filled so the test can check that a failed extraction leaves it empty.
  ncnn::Mat out = ncnn_test::MakeMat(1, {7});
  EXPECT_EQ(session.Extract(y, &out), -1);
  EXPECT_TRUE(out.empty());
  out = ncnn_test::MakeMat(1, {7});
  // 99 is past the graph's two blobs.
  EXPECT_EQ(session.Extract(99, &out), -1);
  EXPECT_TRUE(out.empty());
  // A null output is refused with a separate line, not with the extraction line.
  EXPECT_EQ(session.Extract(y, nullptr), -1);

  // Each line must appear exactly once, so a call that logs twice is caught.
  const std::string kLines[] = {
      "ncnn input failed for blob index -1, code=-1",
      "ncnn extraction failed for blob index " + std::to_string(y) + ", code=-1",
      "ncnn extraction failed for blob index 99, code=-1",
      "ncnn output must not be null",
  };
  for (const std::string& line : kLines)
    EXPECT_EQ(capture.LinesContaining(line).size(), 1u) << line;
}

// Takes a scratch block of param 0 floats from the workspace, as a
// convolution does for its columns, and notes it; passes its input through.
class ScratchProbeLayer : public ncnn::Layer {
 public:
  // Shared across instances and sessions, so a test can compare the scratch address seen in one
  // session with the next.
  static inline const void* last_scratch = nullptr;

  ScratchProbeLayer() { one_blob_only = true; }
  int load_param(const ncnn::ParamDict& pd) override {
    // Defaults to one float when param 0 is absent.
    floats_ = pd.get(0, 1);
    return 0;
  }
  int forward(const ncnn::Mat& bottom, ncnn::Mat& top, const ncnn::Option& opt) const override {
    // 4-byte elements taken from the workspace allocator, not the blob allocator, so the block's
    // size shows up in the execution's KeptBytes.
    ncnn::Mat scratch(floats_, size_t{4}, opt.workspace_allocator);
    if (scratch.empty())
      return -100;
    // Writes the block's last float so the whole requested size is touched.
    scratch[floats_ - 1] = 1.f;
    last_scratch = scratch.data;
    // The output is a copy of the input, so the values that come out show the layer ran and
    // changed nothing.
    top = bottom.clone(opt.blob_allocator);
    return top.empty() ? -100 : 0;
  }

 private:
  int floats_ = 1;
};

TEST_F(NcnnExecutionGraphTest, SessionsReuseTheRunsMemoryUpToTheBound) {
  // Below and above the bound, with the two small blobs beside it.
  constexpr int kSmall = 1 << 20;
  // One float past a quarter of the bound, so this block alone is larger than
  // kNcnnExecutionKeptBytes. The small block is 1 << 20 floats, 4 MiB.
  constexpr int kLarge = static_cast<int>(kNcnnExecutionKeptBytes / 4) + 1;
  // The chain runs x through the small layer to y, then through the large layer to z.
  WriteGraph("7767517\n3 3\nInput in 0 1 x\nScratchProbe small 1 1 x y 0=" + std::to_string(kSmall) +
             "\nScratchProbe large 1 1 y z 0=" + std::to_string(kLarge) + "\n");
  NcnnExecution execution;
  // Registers only the probe, under the type name the graph text uses.
  ASSERT_EQ(execution.RegisterCustomLayers([](ncnn::Net* net) {
    return net->register_custom_layer(
               "ScratchProbe", [](void*) -> ncnn::Layer* { return new ScratchProbeLayer; }) == 0;
  }),
            0);
  ASSERT_EQ(execution.Load(ParamPath(), BinPath(), OneThread()), 0);
  // Nothing is kept before the first session.
  EXPECT_EQ(execution.KeptBytes(), 0u);
  // Extracting y (blob 1) runs the small layer alone, z (blob 2) both.
  const auto run = [&](int32_t blob) {
    NcnnSession session(execution);
    EXPECT_EQ(session.Input(execution.InputBlobIndex(0), ncnn_test::MakeMat(2, {1, 2})), 0);
    ncnn::Mat out;
    EXPECT_EQ(session.Extract(blob, &out), 0);
    EXPECT_EQ(ncnn_test::MatValues(out), (std::vector<float>{1, 2}));
    return ScratchProbeLayer::last_scratch;
  };
  const void* first = run(1);
  const size_t kept = execution.KeptBytes();
  // At least the small scratch block is kept, and never more than the bound.
  EXPECT_GE(kept, size_t{kSmall} * 4);
  EXPECT_LE(kept, kNcnnExecutionKeptBytes);
  // The next session's scratch is the block the first one left.
  EXPECT_EQ(run(1), first);
  // Reusing the block does not make the kept total grow.
  EXPECT_EQ(execution.KeptBytes(), kept);
  // A run past the bound keeps nothing.
  run(2);
  EXPECT_EQ(execution.KeptBytes(), 0u);
}

// The flip's axes list has five entries and is refused at load_param. A refused load leaves no
// inputs.
TEST_F(NcnnExecutionGraphTest, FiveFlipAxesFailTheLoad) {
  WriteGraph("7767517\n2 2\nInput in 0 1 x\nFlip flip 1 1 x y -23300=5,0,1,2,3,0\n");
  test::ScopedLogSinkCapture capture;
  NcnnExecution execution;
  ASSERT_EQ(execution.RegisterCustomLayers(&RegisterTtsCustomLayers), 0);
  EXPECT_EQ(execution.Load(ParamPath(), BinPath(), OneThread()), -1);
  EXPECT_EQ(execution.InputCount(), 0u);
}

// Without a loaded graph a session has no extractor, so both Input and Extract fail with the same
// line, counted twice.
TEST(NcnnSessionTest, SessionOfAnUnloadedExecutionHasNoExtractor) {
  NcnnExecution execution;
  test::ScopedLogSinkCapture capture;
  NcnnSession session(execution);
  ncnn::Mat out;
  EXPECT_EQ(session.Input(0, ncnn_test::MakeMat(1, {1})), -1);
  EXPECT_EQ(session.Extract(0, &out), -1);
  EXPECT_EQ(capture.LinesContaining("ncnn extractor is not available").size(), 2u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
