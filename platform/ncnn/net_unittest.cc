// The graph loader, the extractor and the hooks.
#include "platform/ncnn/net.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer_type.h"
#include "platform/ncnn/version.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace ncnn {
namespace {

using ncnn_test::CountingAllocHooks;
using ncnn_test::FloatBytes;
using ncnn_test::LoadNetFromStrings;
using ncnn_test::MakeMat;
using ncnn_test::MatValues;
using ncnn_test::NcnnLogCapture;

// Forward runs per layer name, shared by every CountingLayer. The map is made once and never
// freed, and NcnnExtractorTest::SetUp clears it after loading, so each count starts from zero.
std::map<std::string, int>& RunCounts() {
  static auto* counts = new std::map<std::string, int>;
  return *counts;
}

// top = bottom + 1, counting its runs by layer name.
class CountingLayer : public Layer {
 public:
  // one_blob_only makes the extractor call the single-Mat forward below with the layer's one
  // bottom and one top.
  CountingLayer() { one_blob_only = true; }
  int forward(const Mat& bottom, Mat& top, const Option& opt) const override {
    RunCounts()[std::string(name.c_str())]++;
    // The clone comes from the pass's blob allocator, so a refused block gives an empty top,
    // reported as -100 like the extractor's own out-of-memory result.
    top = bottom.clone(opt.blob_allocator);
    if (top.empty()) return -100;
    for (size_t i = 0; i < top.total(); i++) top[i] += 1.f;
    return 0;
  }
};

// Adds 10 to its bottom, in place.
class InPlaceAddLayer : public Layer {
 public:
  InPlaceAddLayer() {
    one_blob_only = true;
    // The extractor hands the bottom itself to forward_inplace; the extractor tests check that a
    // fed or shared bottom is copied first, so b stays 3 while c becomes 13.
    support_inplace = true;
  }
  int forward_inplace(Mat& blob, const Option&) const override {
    for (size_t i = 0; i < blob.total(); i++) blob[i] += 10.f;
    return 0;
  }
};

// Two tops: bottom x 2 and bottom x 3.
class TwoTopsLayer : public Layer {
 public:
  // Writes tops[0] and tops[1] only, so it relies on the graph naming two tops; bottom {1, 2, 3}
  // gives {2, 4, 6} and {3, 6, 9}.
  int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override {
    for (int t = 0; t < 2; t++) {
      tops[t] = bottoms[0].clone(opt.blob_allocator);
      if (tops[t].empty()) return -100;
      for (size_t i = 0; i < tops[t].total(); i++) tops[t][i] *= (float)(t + 2);
    }
    return 0;
  }
};

// Creation succeeds but every parameter set is rejected, so the loader must leave this layer out
// and go on with the rest.
class FailingParamLayer : public Layer {
 public:
  int load_param(const ParamDict&) override { return -1; }
};

// A replacement for the built-in Split: every top is the negated bottom.
class NegatingSplit : public Layer {
 public:
  // Fills every top the graph names, so a two-top split gives two negated copies of its bottom.
  int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override {
    for (Mat& top : tops) {
      top = bottoms[0].clone(opt.blob_allocator);
      if (top.empty()) return -100;
      for (size_t i = 0; i < top.total(); i++) top[i] = -top[i];
    }
    return 0;
  }
};

// Creators ignore their userdata; with no destroyer registered, the network deletes these layers.
Layer* CreateCounting(void*) { return new CountingLayer; }
Layer* CreateInPlaceAdd(void*) { return new InPlaceAddLayer; }
Layer* CreateTwoTops(void*) { return new TwoTopsLayer; }
Layer* CreateFailingParam(void*) { return new FailingParamLayer; }
Layer* CreateNegatingSplit(void*) { return new NegatingSplit; }

// NegatingSplit is left out because a "Split" registration would override the built-in Split that
// other graphs here use.
void RegisterTestLayers(Net& net) {
  net.register_custom_layer("Counting", &CreateCounting);
  net.register_custom_layer("InPlaceAdd", &CreateInPlaceAdd);
  net.register_custom_layer("TwoTops", &CreateTwoTops);
  net.register_custom_layer("FailingParam", &CreateFailingParam);
}

// ghost is consumed but never produced; aux, right, n0, n1 and const are produced and never
// consumed, so they become outputs.
const char kNumberingGraph[] =
    "7767517\n"
    "7 11\n"
    "Input in0 0 1 data 0=3\n"
    "Input in1 0 1 aux\n"
    "Split split0 1 2 data data_a data_b\n"
    "TwoTops two 1 2 data_a left right\n"
    "Dropout drop 1 1 data_b dropped 0=2.0\n"
    "Noop noop 3 2 left dropped ghost n0 n1\n"
    "MemoryData mem 0 1 const 0=2\n";

// A blob's index is the order of its first mention, bottoms and tops alike, so ghost (7) comes
// before n0 (8) and n1 (9).
TEST(NcnnNetTest, NumbersBlobsByFirstAppearance) {
  Net net;
  RegisterTestLayers(net);
  // The two floats are the weights of MemoryData mem (0=2), which const later returns as {7, 8}.
  ASSERT_EQ(LoadNetFromStrings(net, kNumberingGraph, FloatBytes({7.f, 8.f})), 0);
  struct Expected {
    const char* name;
    int producer;
    int consumer;
  };
  // producer and consumer are layer indexes, -1 for none; data's consumer is split (layer 2), and
  // ghost has no producer.
  const Expected kBlobs[] = {
      {"data", 0, 2},  {"aux", 1, -1},   {"data_a", 2, 3}, {"data_b", 2, 4}, {"left", 3, 5},  {"right", 3, -1},
      {"dropped", 4, 5}, {"ghost", -1, 5}, {"n0", 5, -1},    {"n1", 5, -1},    {"const", 6, -1},
  };
  ASSERT_EQ(net.blobs().size(), sizeof(kBlobs) / sizeof(kBlobs[0]));
  for (size_t i = 0; i < net.blobs().size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(net.blobs()[i].name, kBlobs[i].name);
    EXPECT_EQ(net.blobs()[i].producer, kBlobs[i].producer);
    EXPECT_EQ(net.blobs()[i].consumer, kBlobs[i].consumer);
  }
  EXPECT_EQ(net.input_indexes(), (std::vector<int>{0, 1}));
  // Blobs with a producer and no consumer, in blob order; ghost (7) is left out because nothing
  // produces it.
  EXPECT_EQ(net.output_indexes(), (std::vector<int>{1, 5, 8, 9, 10}));
  std::vector<std::string> inputs(net.input_names().begin(), net.input_names().end());
  std::vector<std::string> outputs(net.output_names().begin(), net.output_names().end());
  EXPECT_EQ(inputs, (std::vector<std::string>{"data", "aux"}));
  EXPECT_EQ(outputs, (std::vector<std::string>{"aux", "right", "n0", "n1", "const"}));
  EXPECT_EQ(net.layers()[3]->bottoms, (HookVector<int>{2}));
  EXPECT_EQ(net.layers()[3]->tops, (HookVector<int>{4, 5}));
  // A built-in type keeps its registry index.
  EXPECT_EQ(net.layers()[2]->typeindex, (int)LayerType::Split);
  EXPECT_EQ(net.find_blob_index_by_name("n1"), 9);
  EXPECT_EQ(net.find_layer_index_by_name("drop"), 4);

  Extractor ex = net.create_extractor();
  ex.input("data", MakeMat(3, {1, 2, 3}));
  // ghost has no producer, so feeding it gives noop's third bottom a value and lets noop run.
  ex.input("ghost", MakeMat(1, {0}));
  Mat right, n1, constant;
  ASSERT_EQ(ex.extract("right", right), 0);
  ASSERT_EQ(ex.extract("n1", n1), 0);
  ASSERT_EQ(ex.extract("const", constant), 0);
  // right is data times 3, {1, 2, 3} to {3, 6, 9}; dropped is data times Dropout's scale 2.
  EXPECT_EQ(MatValues(right), (std::vector<float>{3, 6, 9}));
  EXPECT_EQ(MatValues(n1), (std::vector<float>{2, 4, 6}));
  EXPECT_EQ(MatValues(constant), (std::vector<float>{7, 8}));
}

TEST(NcnnNetTest, ShapeHintsAndFeatureMaskAreParsed) {
  Net net;
  // -23330 is the array form of parameter 30, the hints ApplyShapeHints reads: a count of 4, then
  // dims 3, w 18, h 1 and c 48 for the one top x; 31=5 sets featmask.
  ASSERT_EQ(net.load_param_mem("7767517\n2 2\nInput in 0 1 x -23330=4,3,18,1,48 31=5\n"
                               "Dropout d 1 1 x y -23330=4,1,6,1,1\n"),
            0);
  // A hint gives a shape only, with no data behind it.
  const Mat& shape = net.blobs()[0].shape;
  EXPECT_EQ(shape.dims, 3);
  EXPECT_EQ(shape.w, 18);
  EXPECT_EQ(shape.c, 48);
  EXPECT_EQ(shape.data, nullptr);
  EXPECT_EQ(net.layers()[0]->featmask, 5);
  // The Dropout's bottom shape comes from x's hint and its top shape from its own hint (dims 1, w
  // 6).
  EXPECT_EQ(net.layers()[1]->bottom_shapes[0].w, 18);
  EXPECT_EQ(net.layers()[1]->top_shapes[0].w, 6);

  NcnnLogCapture log;
  // A zero width makes the hint invalid: the error is logged once, x keeps an empty shape, and the
  // load still returns 0.
  ASSERT_EQ(net.load_param_mem("7767517\n1 1\nInput in 0 1 x -23330=4,3,0,1,48\n"), 0);
  EXPECT_EQ(log.Count("layer 0 in has invalid output shape hints"), 1);
  EXPECT_EQ(net.blobs()[0].shape.dims, 0);
}

TEST(NcnnNetTest, LoaderErrorsSayWhatFailed) {
  struct Case {
    const char* name;
    const char* param;
    const char* message;
    int result;
    // The layer that was left out when the load still succeeded, else -1
    // (the network is cleared).
    int left_out;
  };
  // Covered here: header fields, type lookup, text that ends early, counts the remaining text
  // cannot hold, and blob budgets exceeded by tops or by an unknown bottom (z takes a new blob and
  // uses up the count of 2). Failing parameters leave only that layer out, so the load still
  // returns 0.
  const Case kCases[] = {
      {"no magic", "", "parse magic failed", -1, -1},
      {"other magic", "7767516\n1 1\nInput in 0 1 x\n", "param is too old, please regenerate", -1, -1},
      {"no layer count", "7767517\n", "parse layer_count failed", -1, -1},
      {"no blob count", "7767517\n1\n", "parse blob_count failed", -1, -1},
      {"layer count below 1", "7767517\n0 1\n", "invalid layer_count or blob_count", -1, -1},
      {"blob count below 1", "7767517\n1 -3\n", "invalid layer_count or blob_count", -1, -1},
      {"unknown type", "7767517\n2 2\nInput in 0 1 x\nBogus b 1 1 x y\n", "layer Bogus not exists or registered", -1,
       -1},
      {"unimplemented built-in", "7767517\n2 2\nInput in 0 1 x\nConvolution3D c 1 1 x y\n",
       "layer Convolution3D not exists or registered", -1, -1},
      {"text ends early", "7767517\n3 3\nInput in 0 1 x\n", "parse layer_type failed", -1, -1},
      {"no bottom name", "7767517\n2 2\nInput in 0 1 x\nDropout d 1 1     ", "parse bottom_name failed", -1, -1},
      {"no top name", "7767517\n1 1\nInput in 0 1   ", "parse blob_name failed", -1, -1},
      // Counts the rest of the text cannot hold fail before anything is
      // sized from them.
      {"more bottoms than the text holds", "7767517\n2 2\nInput in 0 1 x\nDropout d 536870911 1 x y\n",
       "invalid bottom_count 536870911 or top_count 1 of layer 1 d", -1, -1},
      {"counts whose sum overflows", "7767517\n2 2\nInput in 0 1 x\nDropout d 2147483647 2147483647 x y\n",
       "invalid bottom_count 2147483647 or top_count 2147483647 of layer 1 d", -1, -1},
      {"negative count", "7767517\n2 2\nInput in 0 1 x\nDropout d -1 1 x y\n",
       "invalid bottom_count -1 or top_count 1 of layer 1 d", -1, -1},
      {"more tops than blobs", "7767517\n2 3\nInput in 0 1 x\nSplit s 1 3 x a b c\n",
       "blob_count 3 is too small for layer 1 s", -1, -1},
      {"too many blobs", "7767517\n2 1\nInput in 0 1 x\nDropout d 1 1 x y\n", "blob_count 1 is too small for layer 1 d",
       -1, -1},
      {"unknown bottoms use up the blobs", "7767517\n2 2\nInput in 0 1 x\nDropout d 1 1 z y\n",
       "blob_count 2 is too small for layer 1 d", -1, -1},
      {"bad parameter text", "7767517\n2 2\nInput in 0 1 x 0=abc\nDropout d 1 1 x y\n",
       "ParamDict load_param 0 in failed", 0, 0},
      {"array longer than the text", "7767517\n2 2\nInput in 0 1 x\nDropout d 1 1 x y -23300=2000000000,1,2\n",
       "ParamDict array 0 length 2000000000 out of range", 0, 1},
      {"failing layer load_param", "7767517\n2 2\nInput in 0 1 x\nFailingParam bad 1 1 x y\n",
       "layer load_param 1 bad failed", 0, 1},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    CountingAllocHooks hooks;
    Net net;
    RegisterTestLayers(net);
    NcnnLogCapture log;
    EXPECT_EQ(net.load_param_mem(k.param), k.result);
    EXPECT_EQ(log.Count(k.message), 1) << log.errors();
    // Stays under 64 KiB, so a count such as 536870911 or 2000000000 is rejected before anything
    // is sized from it.
    EXPECT_LT(hooks.largest_request(), (size_t)1 << 16);
    // A failed load clears the network, while a left-out layer keeps the others, so the layer list
    // is then non-empty.
    EXPECT_EQ(net.layers().empty(), k.left_out < 0);
    if (k.left_out >= 0) {
      // The layer was left out: the weights cannot load.
      const unsigned char* none = nullptr;
      // An empty reader: the weight load must stop at the left-out layer's index and log it.
      DataReaderFromMemory dr(none, 0);
      EXPECT_NE(net.load_model(dr), 0);
      EXPECT_EQ(log.Count("load_model error at layer " + std::to_string(k.left_out) +
                          ", parameter file has inconsistent content."),
                1);
    }
  }
}

// Readers that cannot tell how much text is left (a pipe, a reader of the
// caller's own) still never size anything from a declared count alone.
TEST(NcnnNetTest, CountsBeyondAnUnboundedTextAllocateOnlyWhatIsRead) {
  // One line declares half a billion bottoms, the other a two-billion-float array holding two
  // values; with no known end, the loader can only grow as names and values are actually read.
  const char* const kParams[] = {
      "7767517\n2 2\nInput in 0 1 x\nDropout d 536870911 1 x y\n",
      "7767517\n2 2\nInput in 0 1 x\nDropout d 1 1 x y -23300=2000000000,1,2\n",
  };
  for (const char* param : kParams) {
    SCOPED_TRACE(param);
    CountingAllocHooks hooks;
    {
      Net net;
      NcnnLogCapture quiet;
      const unsigned char* mem = reinterpret_cast<const unsigned char*>(param);
      // Built without a size, so the reader cannot tell how much text is left.
      DataReaderFromMemory unbounded(mem);
      // The result is ignored; only request sizes and leftover blocks matter here.
      net.load_param(unbounded);
    }
    EXPECT_LT(hooks.largest_request(), (size_t)1 << 16);
    // Checked after the network's scope closes, so every block the failed load took has been given
    // back.
    EXPECT_EQ(hooks.live(), 0);
  }
}

TEST(NcnnNetTest, CustomLayerUnderABuiltInNameReplacesIt) {
  Net net;
  // An overriding registration; the layer still gets Split's registry index, so code keyed on the
  // type index sees a Split.
  ASSERT_EQ(net.register_custom_layer("Split", &CreateNegatingSplit), 0);
  ASSERT_EQ(net.load_param_mem("7767517\n2 3\nInput in 0 1 x\nSplit s 1 2 x a b\n"), 0);
  EXPECT_EQ(net.layers()[1]->typeindex, (int)LayerType::Split);
  Extractor ex = net.create_extractor();
  ex.input(0, MakeMat(2, {1, -4}));
  Mat b;
  ASSERT_EQ(ex.extract("b", b), 0);
  // b is the negated x: {1, -4} becomes {-1, 4}.
  EXPECT_EQ(MatValues(b), (std::vector<float>{-1, 4}));
}

// A reader for lines that spell the type as "Alias<N>" and the parameters
// as "=<count> <value>": the seam the enciphered model format plugs into.
class AliasLineReader : public ParamLineReader {
 public:
  // Called at the start of each load, so one reader can serve several loads in turn.
  void begin() override { lines_ = 0; }
  void translate_type(char* type) override {
    // The replacement fits easily in the 255-character buffer the loader passes.
    if (strcmp(type, "Alias9") == 0) strcpy(type, "Dropout");
  }
  int read_params(const DataReader& dr, ParamDict& pd) override {
    lines_++;
    int count = 0;
    // A line with no "=<count>" leaves the dictionary empty, so the layer keeps its defaults;
    // returning 0 keeps it in the graph.
    if (dr.scan(" =%d ", &count) != 1) return 0;  // no code: defaults
    float value = 0.f;
    // Only a count of 1 is understood; any other count or a missing value fails the parameters,
    // and the loader then leaves the layer out.
    if (count != 1 || dr.scan("%f", &value) != 1) return -1;
    // For Dropout, parameter 0 is the scale: 4.0 on layer a.
    pd.set(0, value);
    return 0;
  }
  int lines_ = 0;
};

TEST(NcnnNetTest, LineReaderTranslatesTypesAndReadsParameters) {
  NcnnLogCapture log;
  Net net;
  net.opt.use_vulkan_compute = true;
  AliasLineReader reader;
  const char text[] = "7767517\n3 3\nInput in 0 1 x\nAlias9 a 1 1 x y =1 4.0\nAlias9 b 1 1 y z\n";
  const unsigned char* mem = reinterpret_cast<const unsigned char*>(text);
  DataReaderFromMemory dr(mem, sizeof(text) - 1);
  // One read_params call per layer, the parameterless Input included, so lines_ reaches 3.
  ASSERT_EQ(net.load_param(dr, reader), 0);
  EXPECT_EQ(reader.lines_, 3);
  EXPECT_EQ(net.layers()[1]->type, "Dropout");
  EXPECT_EQ(net.layers()[1]->typeindex, (int)LayerType::Dropout);
  Extractor ex = net.create_extractor();
  ex.input("x", MakeMat(2, {1, 2}));
  Mat z;
  ASSERT_EQ(ex.extract("z", z), 0);
  // a scales {1, 2} by 4 to {4, 8}; b read no parameters, so its default scale keeps {4, 8}.
  EXPECT_EQ(MatValues(z), (std::vector<float>{4, 8}));
  // The GPU switch is accepted, said once and ignored.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, 1);
}

class NcnnNetFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so pattern holds the created directory's path.
    char pattern[] = "/tmp/ncnn_net_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes only the two names the tests write, then the directory; on paths already gone these
  // calls just return errors, so running TearDown twice is harmless.
  void TearDown() override {
    unlink((dir_ + "/g.param").c_str());
    unlink((dir_ + "/g.bin").c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps float and NUL bytes unchanged; the temporary stream closes, and so
    // flushes, at the end of the statement, before any load opens the file.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir_;
};

// m holds 3 weights, and Dropout d doubles them.
const char kConstGraph[] = "7767517\n2 2\nMemoryData m 0 1 c 0=3\nDropout d 1 1 c y 0=2.0\n";

TEST_F(NcnnNetFilesTest, PathEntriesLoadWholeFiles) {
  Write("g.param", kConstGraph);
  Write("g.bin", FloatBytes({1, 2, 3}));
  Net net;
  ASSERT_EQ(net.load_param((dir_ + "/g.param").c_str()), 0);
  ASSERT_EQ(net.load_model((dir_ + "/g.bin").c_str()), 0);
  TearDown();  // the network keeps its own image
  Extractor ex = net.create_extractor();
  Mat y;
  ASSERT_EQ(ex.extract("y", y), 0);
  // y is 2 times {1, 2, 3}, though the weight file was deleted before this pass.
  EXPECT_EQ(MatValues(y), (std::vector<float>{2, 4, 6}));
}

TEST_F(NcnnNetFilesTest, MissingFilesLogTheirPath) {
  NcnnLogCapture log;
  Net net;
  const std::string param = dir_ + "/absent.param";
  const std::string model = dir_ + "/absent.bin";
  // A path that cannot be opened gives -1; load_model promises only a non-zero result.
  EXPECT_EQ(net.load_param(param.c_str()), -1);
  EXPECT_NE(net.load_model(model.c_str()), 0);
  EXPECT_EQ(log.Count("fopen " + param + " failed"), 1);
  EXPECT_EQ(log.Count("fopen " + model + " failed"), 1);
}

// What one codec call received: the bytes, and whether bytes[size] was the promised NUL.
struct CodecCall {
  std::string bytes;
  bool terminated;
};
std::vector<CodecCall>& CodecCalls() {
  static auto* calls = new std::vector<CodecCall>;
  return *calls;
}
int RecordingParam(Net&, const unsigned char* bytes, size_t size) {
  CodecCalls().push_back({std::string((const char*)bytes, size), bytes[size] == 0});
  return 0;
}
int RecordingModel(Net&, const unsigned char* bytes, size_t size) {
  CodecCalls().push_back({std::string((const char*)bytes, size), bytes[size] == 0});
  // 7 is no result the loader uses itself, so getting it back from net.load_model shows the
  // codec's result is passed through unchanged.
  return 7;
}

TEST_F(NcnnNetFilesTest, FileEntriesHandTheBytesToTheCodec) {
  Write("g.param", "graph bytes");
  Write("g.bin", std::string("\x00\x01\x02", 3));
  // Static so that it outlives the loads, as SetModelFileCodec requires; load_model_file is null,
  // so the FILE entry buffers the whole file and calls load_model.
  static const ModelFileCodec kRecording = {&RecordingParam, &RecordingModel, nullptr};
  SetModelFileCodec(&kRecording);
  CodecCalls().clear();
  Net net;
  EXPECT_EQ(net.load_param((dir_ + "/g.param").c_str()), 0);
  FILE* fp = fopen((dir_ + "/g.bin").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  // fp stays the caller's and is closed here.
  EXPECT_EQ(net.load_model(fp), 7);
  fclose(fp);
  // The default codec is restored before the checks below, so a failing check cannot leave this
  // codec installed for later tests.
  SetModelFileCodec(nullptr);
  ASSERT_EQ(CodecCalls().size(), 2u);
  EXPECT_EQ(CodecCalls()[0].bytes, "graph bytes");
  // The weight bytes begin with a NUL, so only size, not the terminator, can carry their length.
  EXPECT_EQ(CodecCalls()[1].bytes, std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(CodecCalls()[0].terminated && CodecCalls()[1].terminated);
}

// x goes through c1 (+1) to a, c2 (+1) to b, ip (+10, in place) to c, and c3 (+1) to y; x = 1
// gives a 2, b 3, c 13 and y 14.
const char kChainGraph[] =
    "7767517\n5 5\n"
    "Input in 0 1 x\n"
    "Counting c1 1 1 x a\n"
    "Counting c2 1 1 a b\n"
    "InPlaceAdd ip 1 1 b c\n"
    "Counting c3 1 1 c y\n";

class NcnnExtractorTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTestLayers(net_);
    ASSERT_EQ(net_.load_param_mem(kChainGraph), 0);
    // Cleared after the load, which makes layers but runs none.
    RunCounts().clear();
  }
  Net net_;
};

TEST_F(NcnnExtractorTest, FedIntermediateBlobSkipsItsProducers) {
  Extractor ex = net_.create_extractor();
  ASSERT_EQ(ex.input("b", MakeMat(2, {5, 6})), 0);
  Mat y;
  ASSERT_EQ(ex.extract("y", y), 0);
  // b {5, 6} gives c {15, 16} and y {16, 17}; c1 and c2 never run, and ip is not counted.
  EXPECT_EQ(MatValues(y), (std::vector<float>{16, 17}));
  EXPECT_EQ(RunCounts(), (std::map<std::string, int>{{"c3", 1}}));
}

TEST_F(NcnnExtractorTest, LaterExtractsReuseWhatWasComputed) {
  Extractor ex = net_.create_extractor();
  // With light mode off, every computed blob stays in the pass.
  ex.set_light_mode(false);
  ex.input("x", MakeMat(1, {1}));
  Mat b, y;
  ASSERT_EQ(ex.extract("b", b), 0);
  ASSERT_EQ(ex.extract("y", y), 0);
  EXPECT_EQ(RunCounts(), (std::map<std::string, int>{{"c1", 1}, {"c2", 1}, {"c3", 1}}));
  // Extracting b again computes nothing, and the in-place layer did not
  // change the b handed out.
  Mat again;
  ASSERT_EQ(ex.extract("b", again), 0);
  // The same data pointer: the kept b was shared out again, neither recomputed nor copied.
  EXPECT_EQ(again.data, b.data);
  EXPECT_EQ(MatValues(b), (std::vector<float>{3}));
  EXPECT_EQ(MatValues(y), (std::vector<float>{14}));
}

TEST_F(NcnnExtractorTest, LightModeRecomputesReleasedBlobsWithTheSameResult) {
  std::map<bool, std::vector<std::vector<float>>> results;
  // Each mode runs on a fresh extractor, while RunCounts adds up over both.
  for (bool light : {false, true}) {
    Extractor ex = net_.create_extractor();
    ex.set_light_mode(light);
    ex.input("x", MakeMat(3, {1, 2, 3}));
    Mat y, a, c;
    ASSERT_EQ(ex.extract("y", y), 0);
    // In light mode, a was released once c2 had consumed it.
    ASSERT_EQ(ex.extract("a", a), 0);  // its consumer already ran
    ASSERT_EQ(ex.extract("c", c), 0);
    results[light] = {MatValues(y), MatValues(a), MatValues(c)};
  }
  EXPECT_EQ(results[true], results[false]);
  // y is x plus 13: {1, 2, 3} gives {14, 15, 16}.
  EXPECT_EQ(results[true][0], (std::vector<float>{14, 15, 16}));
  // Full mode ran each layer once; light mode ran c1 again for a, and c2
  // again (from the a just extracted) for c.
  EXPECT_EQ(RunCounts(), (std::map<std::string, int>{{"c1", 3}, {"c2", 3}, {"c3", 2}}));
}

// Serves blocks from the heap and counts those not yet given back.
class LiveBlockAllocator : public Allocator {
 public:
  void* fastMalloc(size_t size) override {
    live_++;
    return ncnn::fastMalloc(size);
  }
  void fastFree(void* ptr) override {
    live_--;
    ncnn::fastFree(ptr);
  }
  int live() const { return live_; }

 private:
  int live_ = 0;
};

TEST(NcnnExtractorLightModeTest, SharedBottomCopiedInPlaceIsFreedAfterItsLastConsumer) {
  // The in-place layer copies a1, which shares a with a2.
  const char kGraph[] =
      "7767517\n6 7\n"
      "Input in 0 1 x\n"
      "Counting c1 1 1 x a\n"
      "Split s 1 2 a a1 a2\n"
      "InPlaceAdd ip 1 1 a1 b\n"
      "Counting c2 1 1 a2 c\n"
      "Concat cat 2 1 b c y\n";
  Net net;
  RegisterTestLayers(net);
  ASSERT_EQ(net.load_param_mem(kGraph), 0);
  LiveBlockAllocator blocks;
  {
    Extractor ex = net.create_extractor();
    // Every blob of the pass comes from blocks, so live() counts the tensors the pass still holds;
    // the fed x is made elsewhere.
    ex.set_blob_allocator(&blocks);
    ex.input("x", MakeMat(2, {1, 2}));
    Mat y;
    ASSERT_EQ(ex.extract("y", y), 0);
    // a is {2, 3}; ip adds 10 to a copy of a1, giving b {12, 13}; c2 gives c {3, 4}; Concat joins
    // them.
    EXPECT_EQ(MatValues(y), (std::vector<float>{12, 13, 3, 4}));
    // Only y is left while the pass lives: a went after c2, b and c after cat.
    EXPECT_EQ(blocks.live(), 1);
  }
  // The extractor and y are both gone, so every block went back to the allocator.
  EXPECT_EQ(blocks.live(), 0);
}

TEST_F(NcnnExtractorTest, InPlaceLayersNeverChangeFedTensors) {
  for (bool light : {false, true}) {
    // The test keeps its own reference, so the extractor never holds the only one.
    Mat fed = MakeMat(2, {1, 2});
    Extractor ex = net_.create_extractor();
    ex.set_light_mode(light);
    // b is fed, so x's value is never used: y is b plus 11.
    ex.input("b", fed);
    ex.input("x", MakeMat(2, {0, 0}));
    Mat y, b;
    ASSERT_EQ(ex.extract("y", y), 0);
    // The in-place layer worked on a copy of the fed b.
    EXPECT_EQ(MatValues(fed), (std::vector<float>{1, 2}));
    ASSERT_EQ(ex.extract("b", b), 0);
    EXPECT_EQ(b.data, fed.data);
    // A fed temporary held only by the extractor stays unchanged too.
    Extractor ex2 = net_.create_extractor();
    ex2.set_light_mode(light);
    // A temporary: after this call, only the extractor references it.
    ex2.input("b", MakeMat(1, {4}));
    ASSERT_EQ(ex2.extract("y", y), 0);
    ASSERT_EQ(ex2.extract("b", b), 0);
    EXPECT_EQ(MatValues(b), (std::vector<float>{4}));
    // y is 4 + 10 + 1 = 15.
    EXPECT_EQ(MatValues(y), (std::vector<float>{15}));
  }
}

TEST_F(NcnnExtractorTest, UnknownBlobsFail) {
  NcnnLogCapture log;
  Extractor ex = net_.create_extractor();
  Mat out;
  // The chain has five blobs, indexes 0 to 4, so 5 and -1 are both out of range.
  EXPECT_NE(ex.extract(5, out), 0);
  EXPECT_NE(ex.extract(-1, out), 0);
  EXPECT_NE(ex.input(99, out), 0);
  EXPECT_NE(ex.extract("nope", out), 0);
  // Only an unknown name logs a hint; it starts with "Try" and shows an extract call for the
  // graph's output y, and input's hint shows x.
  EXPECT_EQ(log.Count("Try"), 1);
  EXPECT_EQ(log.Count("    ex.extract(\"y\", out0);"), 1);
  EXPECT_NE(ex.input("nope", out), 0);
  EXPECT_EQ(log.Count("    ex.input(\"x\", in0);"), 1);
  // An input that was never fed.
  EXPECT_NE(ex.extract("y", out), 0);
  EXPECT_EQ(log.Count("input blob x was not fed"), 1);
}

TEST_F(NcnnExtractorTest, ExtractedBlobOutlivesItsExtractor) {
  Mat y;
  {
    Extractor ex = net_.create_extractor();
    ex.input("x", MakeMat(4, {1, 2, 3, 4}));
    ASSERT_EQ(ex.extract("y", y), 0);
    Extractor copy = ex;  // copies share blobs too
  }
  // x plus 13, read after both extractors are destroyed.
  EXPECT_EQ(MatValues(y), (std::vector<float>{14, 15, 16, 17}));
}

// out follows y1, x times 2 (the checks expect 2 for 1, and {2, 4, 6, 8, 10} for 1 to 5); k holds
// MemoryData's 64 weights.
const char kPoolGraph[] =
    "7767517\n6 7\n"
    "Input in 0 1 x\n"
    "MemoryData m 0 1 k 0=64\n"
    "Split s 1 2 x x1 x2\n"
    "Dropout d1 1 1 x1 y1 0=2.0\n"
    "Dropout d2 1 1 x2 y2 0=3.0\n"
    "Noop n 2 1 y1 y2 out\n";

TEST(NcnnPoolTest, SecondExtractionTakesNoNewBlock) {
  CountingAllocHooks hooks;
  {
    Net net;
    // Off, so that the pool set on each extractor serves the blobs.
    net.opt.use_local_pool_allocator = false;
    ASSERT_EQ(LoadNetFromStrings(net, kPoolGraph, FloatBytes(std::vector<float>(64, 1.f))), 0);
    PoolAllocator pool;
    // Settings under which blocks cached during the first run can serve the later runs.
    pool.set_size_compare_ratio(0.f);
    pool.set_size_drop_threshold(2);
    const Mat input = MakeMat(300, std::vector<float>(300, 1.f));
    long after_first = 0;
    for (int run = 0; run < 3; run++) {
      // Counting starts at run 1: run 0 fills the pool and leaves a spare pass state in the
      // network.
      if (run == 1) after_first = hooks.mallocs();
      Extractor ex = net.create_extractor();
      ex.set_blob_allocator(&pool);
      ex.input("x", input);
      Mat out, konst;
      ASSERT_EQ(ex.extract("out", out), 0);
      ASSERT_EQ(ex.extract("k", konst), 0);
      // 1 times 2.
      EXPECT_EQ(out[0], 2.f);
    }
    // Runs 1 and 2 took no block from the hooks.
    EXPECT_EQ(hooks.mallocs(), after_first);
  }
  // Both the network and the pool are destroyed by this point.
  EXPECT_EQ(hooks.live(), 0);
}

TEST(NcnnNetLocalPoolTest, NetworkPoolsServeItsExtractors) {
  CountingAllocHooks hooks;
  {
    Net net;
    // On by default.
    ASSERT_TRUE(net.opt.use_local_pool_allocator);
    ASSERT_EQ(LoadNetFromStrings(net, kPoolGraph, FloatBytes(std::vector<float>(64, 1.f))), 0);
    const Mat input = MakeMat(8, std::vector<float>(8, 1.f));
    long after_first = 0;
    for (int run = 0; run < 3; run++) {
      if (run == 1) after_first = hooks.mallocs();
      Extractor ex = net.create_extractor();
      ex.input("x", input);
      Mat out;
      ASSERT_EQ(ex.extract("out", out), 0);
    }
    // The network's own pools and its spare pass states cover the later runs.
    EXPECT_EQ(hooks.mallocs(), after_first);
  }
  EXPECT_EQ(hooks.live(), 0);
}

TEST(NcnnHooksTest, DefaultSinkWritesTheExactText) {
  FILE* capture = tmpfile();
  ASSERT_NE(capture, nullptr);
  // Flushed before redirecting, so earlier stderr output does not land in the capture.
  fflush(stderr);
  const int saved = dup(2);
  // File descriptor 2 now writes to the temporary file; saved keeps the real stderr.
  dup2(fileno(capture), 2);
  // A null hook selects the default sink.
  SetNcnnLogHook(nullptr);
  NcnnLog(0, "debug %d", 1);
  NcnnLog(1, "info");
  NcnnLog(2, "error %s", "here");
  NcnnLog(9, "other");
  // Flushed again before restoring, so all four lines reach the capture.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  rewind(capture);
  char buffer[512] = {};
  const size_t n = fread(buffer, 1, sizeof(buffer) - 1, capture);
  fclose(capture);
  EXPECT_EQ(std::string(buffer, n),
            "[Tamrel ncnn][D]: debug 1\n[Tamrel ncnn][I]: info\n[Tamrel ncnn][E]: error here\n"
            "[Tamrel ncnn][?]: other\n");
}

TEST(NcnnHooksTest, ErrorsReachTheLogHookAtLevelTwo) {
  NcnnLogCapture log;
  Net net;
  // The magic is read but does not match, which gives exactly one error line, at level 2.
  EXPECT_EQ(net.load_param_mem("7767516"), -1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, 2);
  EXPECT_EQ(log.lines()[0].text, "param is too old, please regenerate");
  EXPECT_NE(std::string(ncnn_version()), "");
}

TEST(NcnnHooksTest, AllocHooksNeedBoth) {
  NcnnLogCapture log;
  CountingAllocHooks hooks;
  // A null malloc with a real free is refused and logged, and the counting pair stays installed.
  SetNcnnAllocHooks(nullptr, &free);
  void* block = NcnnHookMalloc(16);
  NcnnHookFree(block);
  EXPECT_EQ(hooks.mallocs(), 1);  // the counting pair stayed
  EXPECT_EQ(log.errors(), "SetNcnnAllocHooks needs both hooks\n");
}

// Two heap-backed hook pairs that count what each took and got back.
struct HookPairCounts {
  // Atomic, since extractors of any thread may call the hooks.
  std::atomic<long> mallocs{0};
  std::atomic<long> frees{0};
};
HookPairCounts g_pair_a;
HookPairCounts g_pair_b;
// The counter's address is a template argument, so each pair is a distinct plain function with no
// captured state, as SetNcnnAllocHooks needs.
template <HookPairCounts* counts>
void* CountedMalloc(size_t size) {
  ++counts->mallocs;
  return malloc(size);
}
template <HookPairCounts* counts>
void CountedFree(void* block) {
  ++counts->frees;
  free(block);
}

TEST(NcnnHooksTest, BlocksGoBackToThePairThatMadeThem) {
  // The globals persist between tests, so they are reset here.
  g_pair_a.mallocs = g_pair_a.frees = g_pair_b.mallocs = g_pair_b.frees = 0;
  SetNcnnAllocHooks(&CountedMalloc<&g_pair_a>, &CountedFree<&g_pair_a>);
  // A tensor, a large tensor, a pool and a loaded network (layers, vectors).
  auto small = std::make_unique<Mat>(MakeMat(5, {1, 2, 3, 4, 5}));
  // kNcnnLargeBlockSize / 4 four-byte floats plus 16 more, just over the large-block size in
  // bytes, so that path is covered too.
  auto large = std::make_unique<Mat>((int)(kNcnnLargeBlockSize / 4) + 16);
  auto pool = std::make_unique<PoolAllocator>();
  auto pooled = std::make_unique<Mat>(64, 4u, pool.get());
  auto net = std::make_unique<Net>();
  ASSERT_EQ(LoadNetFromStrings(*net, kPoolGraph, FloatBytes(std::vector<float>(64, 0.5f))), 0);
  ASSERT_FALSE(small->empty() || large->empty() || pooled->empty());
  // Every block pair a will ever make has been made by now.
  const long made_by_a = g_pair_a.mallocs.load();

  // Switched while pair a's objects still live; the extraction below draws from pair b.
  SetNcnnAllocHooks(&CountedMalloc<&g_pair_b>, &CountedFree<&g_pair_b>);
  {
    Extractor ex = net->create_extractor();
    Mat out;
    ASSERT_EQ(ex.input("x", *small), 0);
    ASSERT_EQ(ex.extract("out", out), 0);
    EXPECT_EQ(MatValues(out), std::vector<float>({2, 4, 6, 8, 10}));
  }
  // Freed after the switch, yet each block must still reach pair a's free.
  small.reset();
  large.reset();
  pooled.reset();
  pool.reset();
  net.reset();
  // Plain heap hooks for the tests that follow.
  SetNcnnAllocHooks(&malloc, &free);

  // Pair a made nothing after the switch and got back exactly what it made.
  EXPECT_EQ(g_pair_a.mallocs.load(), made_by_a);
  EXPECT_EQ(g_pair_a.frees.load(), made_by_a);
  EXPECT_GT(g_pair_b.mallocs.load(), 0);
  EXPECT_EQ(g_pair_b.frees.load(), g_pair_b.mallocs.load());
}

// One load and extraction of a small graph with weights, custom layers and
// an in-place copy; 0 or the first failing result. `mallocs_at_result` gets
// the hook's count when the result was known.
int RunSmallGraph(bool local_pools, const CountingAllocHooks& hooks, std::vector<float>* out,
                  long* mallocs_at_result) {
  Net net;
  net.opt.use_local_pool_allocator = local_pools;
  RegisterTestLayers(net);
  int ret = LoadNetFromStrings(net, kPoolGraph, FloatBytes(std::vector<float>(64, 0.5f)));
  if (ret != 0) return ret;
  Extractor ex = net.create_extractor();
  ret = ex.input("x", MakeMat(5, {1, 2, 3, 4, 5}));
  Mat y, k;
  if (ret == 0) ret = ex.extract("out", y);
  if (ret == 0) ret = ex.extract("k", k);
  if (ret == 0) *out = MatValues(y);
  *mallocs_at_result = hooks.mallocs();
  return ret;
}

TEST(NcnnHooksTest, RefusedAllocationsFailCleanlyAtEveryStep) {
  NcnnLogCapture quiet;
  const std::vector<float> expected = {2, 4, 6, 8, 10};
  for (bool local_pools : {false, true}) {
    SCOPED_TRACE(local_pools);
    long total = 0;
    long needed = 0;
    {
      CountingAllocHooks hooks;
      std::vector<float> out;
      // The clean run gives total, every request it made, and needed, those made before the result
      // was known.
      ASSERT_EQ(RunSmallGraph(local_pools, hooks, &out, &needed), 0);
      EXPECT_EQ(out, expected);
      total = hooks.mallocs();
    }
    // Guarantees enough steps to probe loading, pools and extraction.
    ASSERT_GT(needed, 5);
    for (long k = 1; k <= total; k++) {
      SCOPED_TRACE(k);
      CountingAllocHooks hooks;
      // k runs over every request of the clean run, so each one gets a turn at being refused.
      hooks.FailFrom(k);
      std::vector<float> out;
      long unused;
      const int ret = RunSmallGraph(local_pools, hooks, &out, &unused);
      // Without local pools, a refusal before the result was known must surface as a failure.
      if (k <= needed && !local_pools) {
        EXPECT_NE(ret, 0);
      } else {
        // Blocks taken after the result (giving pass states back) and a
        // pool that cannot record a returned block (it hands it to the heap
        // instead) may be refused without harm: never a wrong value.
        EXPECT_TRUE(ret != 0 || out == expected);
      }
      // Whatever failed, no block is left behind.
      EXPECT_EQ(hooks.live(), 0);
    }
  }
}

// Feeds every output of a loaded graph a small input and extracts them all.
void ExtractEverything(Net& net) {
  Extractor ex = net.create_extractor();
  // Inputs are fed by index and every output extracted with its result ignored: only crashes and
  // leaks are checked.
  for (int index : net.input_indexes()) ex.input(index, MakeMat(4, {1, 2, 3, 4}));
  for (int index : net.output_indexes()) {
    Mat out;
    ex.extract(index, out);
  }
}

TEST(NcnnLoaderFuzzTest, MutatedFilesFailWithoutCrashOrHugeAllocations) {
  // Nine blobs is a budget the eight names fit in; -23301 is an array for d2's parameter 1.
  const std::string param =
      "7767517\n7 9\n"
      "Input in 0 1 x 0=4 -23330=4,1,4,1,1\n"
      "MemoryData m 0 1 k 0=4\n"
      "Split s 1 2 x x1 x2\n"
      "Dropout d1 1 1 x1 y1 0=2.0\n"
      "Dropout d2 1 1 x2 y2 0=3.0 -23301=2,1.5,2.5\n"
      "Noop n 2 1 y1 y2 out\n"
      "MemoryData m2 0 1 k2 0=2 1=2\n";
  // Weights for m (4 floats) and m2 (2 by 2), 32 bytes in all.
  const std::string weights = FloatBytes({1, 2, 3, 4}) + FloatBytes({5, 6, 7, 8});
  std::vector<std::pair<std::string, std::string>> inputs;
  // Every prefix of the graph, from empty to whole, with full weights.
  for (size_t n = 0; n <= param.size(); n++) inputs.push_back({param.substr(0, n), weights});
  // The full graph with each proper prefix of the weights.
  for (size_t n = 0; n < weights.size(); n++) inputs.push_back({param, weights.substr(0, n)});
  // A fixed seed, so the same 400 mutations are made on every run.
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789-=,. \nxyz";
  for (int i = 0; i < 400; i++) {
    std::string p = param;
    // One character becomes a digit, sign, separator, whitespace or blob letter.
    p[rng() % p.size()] = alphabet[rng() % alphabet.size()];
    inputs.push_back({p, weights});
  }
  const char* const kHuge[] = {"2147483647", "-2147483648", "99999999999", "-1", "0", "65536"};
  for (size_t pos = 0; pos < param.size(); pos++) {
    // Acts only at the first digit of a run, so each number in the text is replaced whole by each
    // extreme, for example the magic 7767517 by 2147483647.
    if (!isdigit((unsigned char)param[pos]) || (pos > 0 && isdigit((unsigned char)param[pos - 1]))) continue;
    size_t end = pos;
    while (end < param.size() && isdigit((unsigned char)param[end])) end++;
    for (const char* huge : kHuge) {
      inputs.push_back({param.substr(0, pos) + huge + param.substr(end), weights});
    }
  }
  NcnnLogCapture quiet;
  int loaded = 0;
  for (const auto& [p, w] : inputs) {
    CountingAllocHooks hooks;
    {
      Net net;
      if (LoadNetFromStrings(net, p, w) == 0) {
        loaded++;
        ExtractEverything(net);
      }
    }
    // No single request reaches 1 MiB, whatever the text declared.
    EXPECT_LT(hooks.largest_request(), (size_t)1 << 20) << p;
    EXPECT_EQ(hooks.live(), 0) << p;
  }
  // At least the unchanged graph with full weights loads.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace ncnn
