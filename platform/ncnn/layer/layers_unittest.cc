// The built-in layers against torch (the generated reference cases) and
// the layer contracts torch cannot show.
#include <string.h>

#include <string>
#include <vector>

#include "platform/ncnn/layer.h"
#include "platform/ncnn/net.h"
#include "platform/ncnn/sgemm.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/ncnn/reference_cases.h"

namespace ncnn {
namespace {

using ncnn_test::CountingAllocHooks;
using ncnn_test::FloatBytes;
using ncnn_test::LoadNetFromStrings;
using ncnn_test::MatValues;
using ncnn_test::NcnnLogCapture;
using ncnn_test::ReferenceCase;

// Number of values in a tensor, counted without any per-channel stride; it sizes the streamed
// output buffer below.
size_t ElementCountOf(const Mat& m) { return (size_t)m.w * m.h * m.d * m.c; }

const std::vector<ReferenceCase>& Cases() {
  // Loaded once and never freed, so the returned reference stays valid for every test; a load
  // error fails the expectation of the first caller.
  static const std::vector<ReferenceCase>* cases = [] {
    std::string error;
    auto* loaded = new std::vector<ReferenceCase>(ncnn_test::LoadReferenceCases(&error));
    EXPECT_EQ(error, "");
    return loaded;
  }();
  return *cases;
}

Option SingleThreaded() {
  Option opt;
  opt.num_threads = 1;
  return opt;
}

// In every form the processor runs: the layers' own loops and each vector
// form of the fast kernels.
TEST(NcnnReferenceTest, EveryCaseMatchesTorch) {
  // Guards against an empty or truncated case set passing without checking anything.
  ASSERT_GT(Cases().size(), 400u);
  const KernelPath active = ActiveKernelPath();
  // Paths the processor lacks are skipped, and the path active before the test is put back at the
  // end.
  for (KernelPath path : {KernelPath::kReference, KernelPath::kBaseline, KernelPath::kAvx2Fma, KernelPath::kAvx512}) {
    if (!KernelPathSupported(path)) continue;
    SetKernelPathForTesting(path);
    // Both settings of lightmode must give the same torch results.
    for (bool light : {true, false}) {
      Option opt = SingleThreaded();
      opt.lightmode = light;
      for (const ReferenceCase& c : Cases()) {
        EXPECT_EQ(ncnn_test::RunReferenceCase(c, opt), "")
            << c.name << (light ? "" : " (full mode)") << " on path " << (int)path;
      }
    }
  }
  SetKernelPathForTesting(active);
}

TEST(NcnnReferenceTest, RefusedAllocationsInAnExtractionGiveMinus100) {
  NcnnLogCapture quiet;
  Option opt = SingleThreaded();
  opt.use_local_pool_allocator = false;
  for (const ReferenceCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    CountingAllocHooks hooks;
    Net net;
    net.opt = opt;
    ASSERT_EQ(ncnn_test::LoadReferenceNet(c, net), 0);
    // The allocations of a warmed-up extraction: the second one.
    long needed = 0;
    // Only the second run's count is kept, so allocations made once on the first extraction are
    // not included in needed.
    for (int run = 0; run < 2; run++) {
      Extractor ex = net.create_extractor();
      ASSERT_EQ(ncnn_test::FeedReferenceInputs(c, ex), 0);
      const long before = hooks.mallocs();
      for (const auto& out : c.outputs) {
        Mat m;
        ASSERT_EQ(ex.extract(out.blob.c_str(), m), 0);
      }
      needed = hooks.mallocs() - before;
    }
    // Each k starts refusing at allocation k after the inputs are fed, and FailFrom(0) lifts the
    // refusal afterwards. Every such extraction must end with -100.
    for (long k = 1; k <= needed; k++) {
      Extractor ex = net.create_extractor();
      const long live_before = hooks.live();
      ASSERT_EQ(ncnn_test::FeedReferenceInputs(c, ex), 0);
      hooks.FailFrom(k);
      int ret = 0;
      for (const auto& out : c.outputs) {
        Mat m;
        // After the first failure the remaining outputs are not extracted, so ret keeps the first
        // failing result.
        if (ret == 0) ret = ex.extract(out.blob.c_str(), m);
      }
      hooks.FailFrom(0);
      EXPECT_EQ(ret, -100) << "allocation " << k << " of " << needed;
      ex.clear();
      // live_before is taken before the inputs are fed, so clear must also release the input
      // blobs.
      EXPECT_EQ(hooks.live(), live_before) << "allocation " << k;
    }
  }
}

TEST(NcnnLayerTest, EveryImplementedTypeLoadsWithoutParameters) {
  int implemented = 0;
  // Types without a creator give null and are skipped. The 71 implemented types and the 33
  // unimplemented ones counted in the next test make up the 104 registry entries.
  for (int i = 0; i < layer_registry_entry_count(); i++) {
    Layer* layer = create_layer(i);
    if (!layer) continue;
    implemented++;
    SCOPED_TRACE(layer_registry()[i].name);
    // Each layer must carry its own registry index and must load with every parameter at its
    // default.
    EXPECT_EQ(layer->typeindex, i);
    EXPECT_EQ(layer->load_param(ParamDict()), 0);
    delete layer;
  }
  EXPECT_EQ(implemented, 71);
}

const ReferenceCase& FindCase(const std::string& name) {
  for (const ReferenceCase& c : Cases()) {
    if (c.name == name) return c;
  }
  // A missing name records a failure but still returns the first case, so the caller keeps running
  // on some case.
  ADD_FAILURE() << "no case " << name;
  return Cases().front();
}

const ncnn_test::ReferenceTensor& FindTensor(const std::vector<ncnn_test::ReferenceTensor>& tensors,
                                             const std::string& blob) {
  for (const auto& t : tensors) {
    if (t.blob == blob) return t;
  }
  ADD_FAILURE() << "no tensor " << blob;
  return tensors.front();
}

// Row t of a 2-D tensor as a 1-row tensor.
Mat RowOf(const Mat& m, int t) {
  Mat row(m.w, 1);
  // Copies m.w floats from row t, which relies on each row being contiguous.
  memcpy(row.data, m.row(t), m.w * sizeof(float));
  return row;
}

TEST(NcnnStreamingTest, RecurrentStepsWithCarriedStateEqualTheWholeSequence) {
  for (const char* name : {"gru_stream", "lstm_stream"}) {
    SCOPED_TRACE(name);
    const ReferenceCase& c = FindCase(name);
    Net net;
    net.opt = SingleThreaded();
    ASSERT_EQ(ncnn_test::LoadReferenceNet(c, net), 0);
    // The LSTM case has a third input, the initial cell state c0; the GRU case has only x and h0.
    const bool lstm = c.inputs.size() == 3;
    // The whole sequence in one extraction (zero initial state).
    Mat whole;
    {
      Extractor ex = net.create_extractor();
      ASSERT_EQ(ncnn_test::FeedReferenceInputs(c, ex), 0);
      ASSERT_EQ(ex.extract("y", whole), 0);
    }
    const Mat x = ncnn_test::ReferenceMat(FindTensor(c.inputs, "x"));
    Mat h = ncnn_test::ReferenceMat(FindTensor(c.inputs, "h0"));
    Mat cell = lstm ? ncnn_test::ReferenceMat(FindTensor(c.inputs, "c0")) : Mat();
    std::vector<float> streamed;
    // One extraction per time step. Each step feeds row t of x along with the h (and c) extracted
    // from the previous step, so the carried state stands in for the earlier rows.
    for (int t = 0; t < x.h; t++) {
      Extractor ex = net.create_extractor();
      ex.input("x", RowOf(x, t));
      ex.input("h0", h);
      if (lstm) ex.input("c0", cell);
      Mat y;
      ASSERT_EQ(ex.extract("y", y), 0);
      // Extracting into h and cell overwrites the state that the next step's extractor is fed.
      ASSERT_EQ(ex.extract("hn", h), 0);
      if (lstm) {
        ASSERT_EQ(ex.extract("cn", cell), 0);
      }
      const std::vector<float> values = MatValues(y);
      streamed.insert(streamed.end(), values.begin(), values.end());
    }
    // whole is first checked against torch, then the streamed values are checked against whole's
    // own values, so the two runs must agree within 1e-5 of each other.
    ncnn_test::ReferenceTensor expected = FindTensor(c.outputs, "y");
    EXPECT_EQ(ncnn_test::CompareWithReference(whole, expected, 1e-5), "");
    expected.values = MatValues(whole);
    EXPECT_EQ(ncnn_test::CompareWithReference(ncnn_test::MakeMat(whole.w, whole.h, streamed), expected, 1e-5), "");
  }
}

TEST(NcnnStreamingTest, CausalConvolutionStepsWithCarriedContextEqualTheWholeSequence) {
  const ReferenceCase& whole_case = FindCase("causal_conv_whole");
  const ReferenceCase& step_case = FindCase("causal_conv_stream");
  Option opt = SingleThreaded();
  Net whole_net, step_net;
  // The whole and step graphs come from separate cases; only the whole case's output serves as the
  // expected result.
  whole_net.opt = step_net.opt = opt;
  ASSERT_EQ(ncnn_test::LoadReferenceNet(whole_case, whole_net), 0);
  ASSERT_EQ(ncnn_test::LoadReferenceNet(step_case, step_net), 0);
  const ncnn_test::ReferenceTensor& expected = whole_case.outputs[0];
  Mat whole;
  {
    Extractor ex = whole_net.create_extractor();
    ASSERT_EQ(ncnn_test::FeedReferenceInputs(whole_case, ex), 0);
    ASSERT_EQ(ex.extract(expected.blob.c_str(), whole), 0);
  }
  EXPECT_EQ(ncnn_test::CompareWithReference(whole, expected, 1e-5), "");

  const Mat x = ncnn_test::ReferenceMat(whole_case.inputs[0]);  // channels x steps
  std::vector<Mat> contexts;
  // Every input after the first is an initial context of the step graph. It is fed as ctx0, ctx1,
  // … and replaced after each step by ctx<i>_out.
  for (size_t i = 1; i < step_case.inputs.size(); i++) contexts.push_back(ncnn_test::ReferenceMat(step_case.inputs[i]));
  std::vector<float> streamed(ElementCountOf(whole));
  for (int t = 0; t < x.w; t++) {
    Extractor ex = step_net.create_extractor();
    Mat frame(1, x.h);
    // x is channels by steps, so frame t is column t of x, shaped as a tensor 1 wide and x.h tall.
    for (int q = 0; q < x.h; q++) frame.row(q)[0] = x.row(q)[t];
    ex.input("x", frame);
    for (size_t i = 0; i < contexts.size(); i++) ex.input(("ctx" + std::to_string(i)).c_str(), contexts[i]);
    Mat y;
    ASSERT_EQ(ex.extract(expected.blob.c_str(), y), 0);
    // Each step's single output column goes to column t of a row-major buffer shaped like whole.
    for (int q = 0; q < y.h; q++) streamed[(size_t)q * whole.w + t] = y.row(q)[0];
    for (size_t i = 0; i < contexts.size(); i++) {
      ASSERT_EQ(ex.extract(("ctx" + std::to_string(i) + "_out").c_str(), contexts[i]), 0);
    }
  }
  ncnn_test::ReferenceTensor ours = expected;
  ours.values = MatValues(whole);
  EXPECT_EQ(ncnn_test::CompareWithReference(ncnn_test::MakeMat(whole.w, whole.h, streamed), ours, 1e-5), "");
}

TEST(NcnnLayerTest, UnimplementedBuiltInTypesFailToLoad) {
  int unimplemented = 0;
  for (int i = 0; i < layer_registry_entry_count(); i++) {
    // Only registry entries without a creator are tested; a graph that names one must fail to load
    // and log the error exactly once.
    if (layer_registry()[i].creator) continue;
    unimplemented++;
    const std::string type = layer_registry()[i].name;
    NcnnLogCapture log;
    Net net;
    // The magic number, then 2 layers and 2 blobs: an Input feeding one layer of the tested type.
    const std::string param = "7767517\n2 2\nInput in 0 1 x\n" + type + " l 1 1 x y\n";
    EXPECT_EQ(net.load_param_mem(param.c_str()), -1) << type;
    EXPECT_EQ(log.Count("layer " + type + " not exists or registered"), 1) << type;
  }
  EXPECT_EQ(unimplemented, 104 - 71);
}

// An Embed of 3 rows of 2 fed raw int32 bits.
std::vector<float> EmbedRows(const std::vector<int>& words) {
  Net net;
  // num_output 2, input_dim 3, no bias, 6 weights, so the table rows are {1,2}, {3,4} and {5,6}.
  const std::string param =
      "7767517\n2 2\nInput in 0 1 x\nEmbed e 1 1 x y 0=2 1=3 2=0 3=6\n";
  // The four zero bytes before the floats are the flag word that precedes the weights.
  EXPECT_EQ(LoadNetFromStrings(net, param, std::string(4, '\0') + FloatBytes({1, 2, 3, 4, 5, 6})), 0);
  Mat x((int)words.size());
  // Four bytes per word, the size of one float element.
  memcpy(x.data, words.data(), words.size() * 4);
  Extractor ex = net.create_extractor();
  ex.input("x", x);
  Mat y;
  EXPECT_EQ(ex.extract("y", y), 0);
  return MatValues(y);
}

TEST(NcnnLayerTest, EmbedClampsWordsToItsTable) {
  // Words below 0 read row 0 and words above 2 read row 2: -1 and 0 give {1,2}, 2 and 3 give
  // {5,6}, and the int extremes clamp the same way.
  EXPECT_EQ(EmbedRows({-1, 0, 2, 3}), (std::vector<float>{1, 2, 1, 2, 5, 6, 5, 6}));
  EXPECT_EQ(EmbedRows({-2147483647 - 1, 2147483647}), (std::vector<float>{1, 2, 5, 6}));
}

TEST(NcnnLayerTest, CastRefusesOtherElementTypes) {
  NcnnLogCapture log;
  Net net;
  // Loading the param text still returns 0 although Cast's own load_param fails; the failure shows
  // only in the log.
  EXPECT_EQ(net.load_param_mem("7767517\n2 2\nInput in 0 1 x\nCast c 1 1 x y 0=1 1=2\n"), 0);
  EXPECT_EQ(log.Count("layer load_param 1 c failed"), 1);
  EXPECT_EQ(log.Count("Cast from type 1 to type 2 is not supported"), 1);
}

TEST(NcnnLayerTest, BadShapesFailInsteadOfReadingPastTheBlob) {
  struct Case {
    const char* name;
    const char* layer;
    std::vector<std::vector<int>> shapes;  // w, h, c
  };
  const Case kCases[] = {
      {"concat of mismatched rows", "Concat c 2 1 a b y 0=2", {{3, 2, 1}, {3, 4, 1}}},
      {"binary op of mismatched shapes", "BinaryOp o 2 1 a b y 0=0", {{3, 2, 1}, {4, 2, 1}}},
      {"matmul of mismatched inner size", "MatMul m 2 1 a b y", {{3, 2, 1}, {4, 2, 1}}},
      {"glu of an odd extent", "GLU g 1 1 a y 0=-1", {{3, 2, 1}}},
      {"slice past the end", "Slice s 1 1 a y -23300=1,9 1=0", {{3, 2, 1}}},
      {"crop past the end", "Crop c 1 1 a y 0=2 3=5", {{3, 2, 1}}},
      {"reshape to another count", "Reshape r 1 1 a y 0=7", {{3, 2, 1}}},
      {"softmax axis out of range", "Softmax s 1 1 a y 0=3", {{3, 2, 1}}},
      {"layernorm of another size", "LayerNorm n 1 1 a y 0=5 2=0", {{3, 2, 1}}},
  };
  // Each case builds one Input per shape (in0, in1, … with blobs a, b, …) followed by the layer
  // under test, whose output y must give -1.
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    NcnnLogCapture quiet;
    // The layer and blob counts are both the number of inputs plus one.
    std::string param = "7767517\n" + std::to_string(k.shapes.size() + 1) + " " +
                        std::to_string(k.shapes.size() + 1) + "\n";
    for (size_t i = 0; i < k.shapes.size(); i++) {
      param += "Input in" + std::to_string(i) + " 0 1 " + std::string(1, (char)('a' + i)) + "\n";
    }
    param += std::string(k.layer) + "\n";
    Net net;
    ASSERT_EQ(net.load_param_mem(param.c_str()), 0);
    Extractor ex = net.create_extractor();
    for (size_t i = 0; i < k.shapes.size(); i++) {
      Mat m(k.shapes[i][0], k.shapes[i][1], k.shapes[i][2]);
      m.fill(1.f);
      // Inputs are fed by blob index i, the order in which the Input layers declare their blobs.
      ex.input((int)i, m);
    }
    Mat y;
    EXPECT_EQ(ex.extract("y", y), -1);
  }
}

// Loads the graph of one layer from "in" to "out" with `weights` zero floats
// and extracts "out" from a tensor of ones of `shape` (w, h (, c)): 0 or the
// first failing result.
int RunOneLayer(const char* layer, const std::vector<int>& shape, int weights) {
  Net net;
  // The count line declares 4 blobs, leaving room for layers with a second output, such as the
  // Slice case.
  const std::string param = "7767517\n2 4\nInput input 0 1 in\n" + std::string(layer) + "\n";
  // A load failure is returned as is, so a refusal at load time also counts as the expected
  // nonzero result.
  int ret = LoadNetFromStrings(net, param, FloatBytes(std::vector<float>(weights, 0.f)));
  if (ret != 0) return ret;
  // Two extents make a 2-D tensor, three a 3-D one.
  Mat in = shape.size() == 2 ? Mat(shape[0], shape[1]) : Mat(shape[0], shape[1], shape[2]);
  in.fill(1.f);
  Extractor ex = net.create_extractor();
  ex.input("in", in);
  Mat out;
  return ex.extract("out", out);
}

// Sizes derived from parameters that do not fit an int (where plain int
// arithmetic wrapped, passed the checks and read outside a tensor) are
// refused at once: the layer fails to load or its extraction fails, without
// a large block.
TEST(NcnnLayerTest, SizesBeyondTheIntRangeAreRefused) {
  struct Case {
    const char* name;
    std::vector<int> shape;  // w, h (, c)
    const char* layer;       // from "in" to "out"
    int weights;             // zero floats behind the graph
  };
  const Case kCases[] = {
      {"conv1d dilation", {120, 2}, "Convolution1D c 1 1 in out 0=2 1=7 2=2147483647 5=1 6=28", 31},
      {"conv1d pads", {120, 2}, "Convolution1D c 1 1 in out 0=2 1=7 4=2147483647 15=2147483647 6=28", 29},
      {"conv1d dilation written as a float", {120, 2}, "Convolution1D c 1 1 in out 0=2 1=7 2=1e30 6=28", 29},
      {"conv2d dilation", {16, 16, 2}, "Convolution c 1 1 in out 0=2 1=3 12=2147483647 6=36", 37},
      {"conv2d same pads of a huge kernel span", {16, 16, 2},
       "Convolution c 1 1 in out 0=2 1=3 2=1073741824 4=-233 6=36", 37},
      {"depthwise pads", {16, 16, 2}, "ConvolutionDepthWise c 1 1 in out 0=2 1=3 7=2 14=2147483647 6=18", 19},
      {"depthwise1d dilation", {120, 2}, "ConvolutionDepthWise1D c 1 1 in out 0=2 1=7 2=2147483647 7=2 6=14", 15},
      {"deconv1d stride", {120, 2}, "Deconvolution1D d 1 1 in out 0=2 1=7 3=2147483647 6=28", 29},
      {"deconv1d dilation", {120, 2}, "Deconvolution1D d 1 1 in out 0=2 1=7 2=2147483647 6=28", 29},
      {"deconv output pad", {8, 8, 2}, "Deconvolution d 1 1 in out 0=2 1=3 18=2147483647 6=36", 37},
      {"depthwise deconv dilation", {8, 8, 2}, "DeconvolutionDepthWise d 1 1 in out 0=2 1=3 7=2 12=2147483647 6=18",
       19},
      {"kernel size times outputs", {8, 8, 2},
       "Convolution c 1 1 in out 0=2147483647 1=2147483647 11=2147483647 6=0", 0},
      {"pooling1d pad", {16, 3}, "Pooling1D p 1 1 in out 0=0 1=3 3=2147483647", 0},
      {"pooling stride with full padding", {16, 16, 1}, "Pooling p 1 1 in out 0=1 1=3 2=2147483647 3=2147483647", 0},
      {"padding", {4, 4, 2}, "Padding p 1 1 in out 2=2147483647 3=1", 0},
      {"slice", {8, 4}, "Slice s 1 2 in out rest -23300=2,4,2147483647 1=1", 0},
      {"crop end offset", {8, 4, 2}, "Crop c 1 1 in out 0=1 6=-2147483647", 0},
      {"interp scale", {8, 8, 1}, "Interp i 1 1 in out 0=1 1=1e30 2=1e30", 0},
      {"reshape", {8, 8, 1}, "Reshape r 1 1 in out 0=65536 1=65536 11=65536 2=65536", 0},
      {"tile", {8, 4}, "Tile t 1 1 in out -23302=2,1,2147483647", 0},
      {"gru gate rows", {4, 3}, "GRU g 1 1 in out 0=1073741824 1=0", 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    NcnnLogCapture quiet;
    CountingAllocHooks hooks;
    // Each case must fail at load or at extraction, and no single request may reach 1 MiB, so a
    // wrapped size cannot turn into a large allocation.
    EXPECT_NE(RunOneLayer(k.layer, k.shape, k.weights), 0);
    EXPECT_LT(hooks.largest_request(), (size_t)1 << 20);
  }
}

// Strides near INT_MAX that still give an output (one column or row, its
// taps far from the next one's) compute the plain sums on every kernel
// path: offsets formed in int wrapped there, read zeros and wrote before
// the output. The input's rows are 1..w, the weights ones.
TEST(NcnnLayerTest, StridesNearTheIntLimitGiveThePlainSums) {
  struct Case {
    const char* name;
    std::vector<int> shape;  // w, h (, c)
    const char* layer;       // from "in" to "out", no bias
    int weights;
    std::vector<float> expected;
  };
  const Case kCases[] = {
      {"conv1d stride", {8, 2}, "Convolution1D c 1 1 in out 0=2 1=3 3=2147483647 5=0 6=12", 12, {12, 12}},
      {"conv1d stride with pads", {8, 2}, "Convolution1D c 1 1 in out 0=2 1=5 3=2147483647 4=2 6=20", 20, {12, 12}},
      {"conv2d strides with pads", {8, 3, 2},
       "Convolution c 1 1 in out 0=1 1=5 11=2 3=2147483647 13=2147483647 4=2 14=0 6=20", 20, {24}},
      {"depthwise1d stride with pads", {8, 2},
       "ConvolutionDepthWise1D c 1 1 in out 0=2 1=5 3=2147483647 4=2 6=10 7=2", 10, {6, 6}},
      {"depthwise strides with pads", {8, 3, 2},
       "ConvolutionDepthWise c 1 1 in out 0=2 1=5 11=2 3=2147483647 13=2147483647 4=2 14=0 6=20 7=2", 20,
       {12, 12}},
      {"deconvolution strides", {1, 1, 2}, "Deconvolution d 1 1 in out 0=1 1=2 3=2147483647 6=8", 8,
       {2, 2, 2, 2}},
  };
  const KernelPath active = ActiveKernelPath();
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Net net;
    const std::string param = "7767517\n2 2\nInput input 0 1 in\n" + std::string(k.layer) + "\n";
    // The leading zero float is the flag word; the weights that follow are all ones, with no bias.
    ASSERT_EQ(LoadNetFromStrings(net, param, FloatBytes({0.f}) + FloatBytes(std::vector<float>(k.weights, 1.f))),
              0);
    // rows counts every row across all channels, so every row holds 1..w. For example, conv1d with
    // kernel 3 over 2 rows sums 1+2+3 twice, giving 12; with pads 2 and kernel 5 the taps cover
    // 0+0+1+2+3, again 12.
    const int w = k.shape[0], rows = k.shape[1] * (k.shape.size() > 2 ? k.shape[2] : 1);
    std::vector<float> values;
    for (int r = 0; r < rows; r++) {
      for (int x = 1; x <= w; x++) values.push_back((float)x);
    }
    const Mat in = k.shape.size() == 2 ? ncnn_test::MakeMat(w, k.shape[1], values)
                                       : ncnn_test::MakeMat(w, k.shape[1], k.shape[2], values);
    // Every supported path reuses the same net with a fresh extractor and must give exactly the
    // expected sums.
    for (KernelPath path : {KernelPath::kReference, KernelPath::kBaseline, KernelPath::kAvx2Fma, KernelPath::kAvx512}) {
      if (!KernelPathSupported(path)) continue;
      SetKernelPathForTesting(path);
      Extractor ex = net.create_extractor();
      EXPECT_EQ(ex.input("in", in), 0);
      Mat out;
      EXPECT_EQ(ex.extract("out", out), 0) << "path " << (int)path;
      EXPECT_EQ(MatValues(out), k.expected) << "path " << (int)path;
    }
  }
  SetKernelPathForTesting(active);
}

// Sizes within the int range that a graph's parameters blow up (a 7.6 KB
// model padding by 10^6 asked for 5.2 GB and took seconds) are refused by
// the tensor limit before anything is allocated, with an error line that
// says so.
TEST(NcnnLayerTest, OutputsOverTheTensorLimitAreRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    std::vector<int> shape;  // w, h (, c)
    const char* layer;       // from "in" to "out"
    int weights;             // zero floats behind the graph (a flag word first)
    bool over_limit;         // false: refused by its own checks
  };
  const Case kCases[] = {
      {"padding 10^6 of 650 rows", {4, 650}, "Padding p 1 1 in out 2=1000000 3=1000000", 0, true},
      {"padding of every side", {4, 4, 2}, "Padding p 1 1 in out 0=100000 1=100000 2=100000 3=100000 7=8 8=8", 0,
       true},
      {"convolution padding", {4, 4, 2}, "Convolution c 1 1 in out 0=1 1=1 4=1000000 6=2", 3, true},
      {"pooling padding", {4, 4, 2}, "Pooling p 1 1 in out 0=0 1=2 3=1000000", 0, true},
      {"deconvolution stride", {4, 4, 2}, "Deconvolution d 1 1 in out 0=1 1=1 3=1000000 6=2", 3, true},
      {"deconvolution dilation", {4, 4, 2}, "Deconvolution d 1 1 in out 0=1 1=2 2=1000000 6=8", 9, true},
      {"deconvolution output padding", {4, 4, 2}, "Deconvolution d 1 1 in out 0=1 1=1 6=2 18=1000000 19=1000000", 3,
       true},
      {"deconvolution output size", {4, 4, 2}, "Deconvolution d 1 1 in out 0=1 1=1 6=2 20=1000000 21=1000000", 3,
       true},
      {"deconv1d stride over many outputs", {4, 2}, "Deconvolution1D d 1 1 in out 0=1000 1=1 3=1000000 6=2000", 2001,
       true},
      {"interp scale", {4, 4, 2}, "Interp i 1 1 in out 0=1 1=100000.0 2=100000.0", 0, true},
      {"interp output size", {4, 4, 2}, "Interp i 1 1 in out 0=2 3=1000000 4=1000000", 0, true},
      {"tile", {4, 650}, "Tile t 1 1 in out 0=1 1=1000000", 0, true},
      {"tile repeats", {4, 4, 2}, "Tile t 1 1 in out -23302=3,1000,1000,1000", 0, true},
      {"reshape to another count", {4, 4, 2}, "Reshape r 1 1 in out 0=1000000 1=1000000 2=1000000", 0, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    NcnnLogCapture log;
    CountingAllocHooks hooks;
    // Today's inputs and weights take kilobytes; a runaway request is
    // refused by the hooks too, so that no version of the runtime takes it.
    hooks.RefuseAbove((size_t)64 << 20);
    EXPECT_NE(RunOneLayer(k.layer, k.shape, k.weights), 0);
    EXPECT_LT(hooks.largest_request(), (size_t)1 << 20);
    // The peak bounds the total held at once, not only each single request.
    EXPECT_LT(hooks.peak_bytes(), 1 << 20);
    if (k.over_limit) {
      // Only cases marked over_limit must name the tensor limit; the reshape case fails its own
      // count check instead.
      EXPECT_NE(log.errors().find("over the runtime's limit of 1073741824 bytes"), std::string::npos) << log.errors();
    }
    // Nothing may stay allocated once RunOneLayer's net and extractor are gone.
    EXPECT_EQ(hooks.live(), 0);
  }
}

}  // namespace
}  // namespace ncnn
