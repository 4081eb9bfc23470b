/*
 * Tests the engine's load and run paths through models made by the test fixture. A table of made
 * files, each run as its own parameterized case, must load or be refused and print its lines. The
 * remaining tests reuse one engine after failed loads, check input concatenation and causal
 * convolution, and check that failed inference leaves outputs untouched. They also drive the rate
 * limiter with a virtual clock and load every truncated prefix and 400 one-byte corruptions of a
 * three-layer chain.
 */
#include "zorvel/zorvel_inference_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/time/time.h"
#include "testing/base/virtual_clock.h"
#include "zorvel/test/zorvel_test_util.h"

namespace tamrel::zorvel {
namespace {

// Each case loads the made model of its name (zorvel_test_models.cc).
struct LoadCase {
  const char* name;
  // Expected both as the return of LoadCapturing and as engine.loaded() afterwards.
  bool loads;
  // Each line must appear somewhere in the captured output; their order is not checked.
  std::vector<std::string> lines;  // each printed by the load
};

// Several pairs bracket a limit: Reserve102400 loads while 102401 is refused, FormatVersion1 loads
// while 2 is refused, and ConvWindow1536 loads while a kernel of 1537 with 1 channel gives 1537 >
// 1536 and is refused.
const LoadCase kLoadCases[] = {
    {"Valid", true, {"layer_count: 1", "layer_type[linear]"}},
    {"OtherMagic", false, {"zorvel name is invalid, name: zorvex"}},
    {"FormatVersion1", true, {}},
    {"FormatVersion2", false,
     {"model format version is invalid, version[2] > kModelFormatVersion[1]"}},
    {"Reserve102400", true, {}},
    {"Reserve102401", false,
     {"reserve data length is invalid, length[102401] > kMaxReserveDataLength[102400]"}},
    {"TensorType0", false, {"Unsupported tensor type: 0", "tensor_type[0] is invalid"}},
    {"TensorType6", false, {"Unsupported tensor type: 6", "tensor_type[6] is invalid"}},
    {"Conv2dLayer", false, {"LoadModel failed, unsupported layer type: conv2d"}},
    {"UnknownLayer", false,
     {"Unsupported layer type: 9", "LoadModel failed, unsupported layer type: unknown"}},
    {"Truncated", false, {"ReadBytes failed, read: 2 expect: 16", "read model version failed"}},
    {"LayerDataFourBytesTooLong", false,
     {"check layer data size failed, expect_size[40] total_read_size[36]",
      "BaseLayer read layer data failed", "read layer[conv1d] failed"}},
    // A code outside 1 to 4 would fail every forward pass of its layer.
    {"ActivationCode5", false,
     {"Unsupported activation type: 5", "activatino: unknown",
      "LoadModel failed, layer_index[0] layer_type[linear] activation type[5] is unsupported"}},
    {"ActivationCode0InSecondLayer", false,
     {"LoadModel failed, layer_index[1] layer_type[gru] activation type[0] is unsupported"}},
    {"LayerReserveTooLong", false,
     {"reserve data length is invalid, length[102401] > kMaxReserveDataLength[102400]",
      "BaseLayer read layer header failed"}},
    // Refusals that keep a crafted file from overflowing the fixed forward
    // buffers, reading past an array or allocating what the file cannot hold.
    {"ConvWindow1536", true, {"layer_type[conv1d]"}},
    {"ConvWindow1537", false,
     {"conv1d window is too large, kernel_size[1537] x in_channels[1] > 1536"}},
    {"GruHidden257", false, {"gru hidden size is too large, hidden_size[257] > 256"}},
    {"DenseWeightsShort", false, {"linear weights holds 3 values, forward reads 4"}},
    {"DenseDataEndsAfterParameters", false, {"linear weights holds 0 values, forward reads 4"}},
    {"GruBiasShortForResetAfter", false, {"gru bias holds 3 values, forward reads 6"}},
    {"NegativeSize", false, {"linear in_size is invalid: -1"}},
    {"ArrayLongerThanFile", false, {"array length is invalid, length[400000000]"}},
    {"OutputCountBeyondFile", false, {"output layer count is invalid, count[1000000000]"}},
    {"LayerCountBeyondFile", false, {"layer count is invalid, count[100000]"}},
    {"InputCountBeyondFile", false, {"input count is invalid, count[500000000]"}},
    {"InputNamesLaterLayer", false, {"layer_index[0] input layer index[1] is invalid"}},
    {"InputNamesItself", false, {"layer_index[0] input layer index[0] is invalid"}},
    {"OutputNamesNoLayer", false, {"output layer index[5] is invalid, layer_count[1]"}},
};

// Makes gtest print a failing case as its name instead of the struct's raw bytes.
void PrintTo(const LoadCase& row, std::ostream* out) {
  *out << row.name;
}

class ZorvelLoadTest : public test::ZorvelModelTest,
                       public ::testing::WithParamInterface<LoadCase> {};

// Checking loaded() as well catches a load that returns false but still leaves the engine marked
// as loaded.
TEST_P(ZorvelLoadTest, LoadsOrRefusesWithItsLine) {
  const LoadCase& row = GetParam();
  const std::string path = MadeModel(row.name);
  ZorvelInferenceEngine engine;
  std::string output;
  EXPECT_EQ(LoadCapturing(&engine, path.c_str(), &output), row.loads) << output;
  EXPECT_EQ(engine.loaded(), row.loads);
  for (const std::string& line : row.lines)
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Files, ZorvelLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.name);
                         });

class ZorvelEngineTest : public test::ZorvelModelTest {};

// One engine sees every load here, so a failed load must leave it unloaded and able to load again.
TEST_F(ZorvelEngineTest, RefusesNullPathMissingFileAndSecondLoad) {
  ZorvelInferenceEngine engine;
  std::string output;
  EXPECT_FALSE(LoadCapturing(&engine, nullptr, &output));
  EXPECT_NE(output.find("filename is null"), std::string::npos) << output;

  const std::string missing = Path("missing.zorvel").value();
  EXPECT_FALSE(LoadCapturing(&engine, missing.c_str(), &output));
  EXPECT_NE(output.find("open [" + missing + "] failed, please check model file path"),
            std::string::npos)
      << output;

  // A load after a failed one starts afresh.
  const std::string broken = MadeModel("Broken");
  EXPECT_FALSE(LoadCapturing(&engine, broken.c_str(), &output));
  const std::string path = MadeModel("Valid");
  EXPECT_TRUE(LoadCapturing(&engine, path.c_str(), &output));
  // The Valid model's output is the input unchanged: (1, 2) gives (1, 2).
  EXPECT_EQ(RunFirstOutput(&engine, {1, 2}), (std::vector<float>{1, 2}));
  // Once loaded, any further load is refused, even of the same file, and the engine stays loaded.
  EXPECT_FALSE(LoadCapturing(&engine, path.c_str(), &output));
  EXPECT_NE(output.find("repeated loading is not allowed"), std::string::npos) << output;
  EXPECT_TRUE(engine.loaded());
}

TEST_F(ZorvelEngineTest, ConcatenatesInputsInPositionOrder) {
  // Layer 0: the input (1, 2); layer 1: the constant (10, 20, 30); layer 2
  // takes (0, 1) and passes its 5 values through.
  const std::string path = MadeModel("ConcatenatedInputs");
  ZorvelInferenceEngine engine;
  std::string output;
  ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;

  std::vector<std::unique_ptr<ZorvelTensor>> outputs;
  ASSERT_TRUE(engine.Inference(Vector({1, 2}), &outputs));
  ASSERT_EQ(outputs.size(), 2u);
  // The first output is layer 2: its inputs are joined in position order, layer 0's (1, 2) and
  // then layer 1's (10, 20, 30).
  EXPECT_EQ(outputs[0]->values(), (std::vector<float>{1, 2, 10, 20, 30}));
  EXPECT_EQ(outputs[1]->values(), (std::vector<float>{1, 2}));
  EXPECT_EQ(outputs[0]->width(), 5);

  // Each successful call appends one tensor per output position.
  ASSERT_TRUE(engine.Inference(Vector({3, 4}), &outputs));
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[2]->values(), (std::vector<float>{3, 4, 10, 20, 30}));
  EXPECT_EQ(outputs[3]->values(), (std::vector<float>{3, 4}));
}

TEST_F(ZorvelEngineTest, ConvolutionIsCausalOverFrames) {
  // K = 3, Cin = 2, one output, unit weights: the sum of the last three frames.
  const std::string path = MadeModel("CausalConvolution");
  ZorvelInferenceEngine engine;
  std::string output;
  ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
  // Each frame adds both channels over a window of three frames, starting from zero history: (1,1)
  // gives 2, and (2,2) gives 2+4 = 6.
  EXPECT_EQ(RunFirstOutput(&engine, {1, 1}), std::vector<float>{2});
  EXPECT_EQ(RunFirstOutput(&engine, {2, 2}), std::vector<float>{6});
  // (3,3) gives 2+4+6 = 12; with (0,0) the first frame leaves the window, giving 4+6+0 = 10.
  EXPECT_EQ(RunFirstOutput(&engine, {3, 3}), std::vector<float>{12});
  EXPECT_EQ(RunFirstOutput(&engine, {0, 0}), std::vector<float>{10});
}

TEST_F(ZorvelEngineTest, FailedInferencesLeaveOutputsUntouched) {
  struct Case {
    const char* name;
    const char* model;  // made
    std::vector<float> input;
    std::string line;
  };
  const Case cases[] = {
      {"LayerWithoutInputs", "LayerWithoutInputs", {1, 2},
       "zorvel inference failed, layer_index[0] input_io_nums[0]"},
      // The model input is shorter than the layer reads.
      {"ShortModelInput", "Valid", {1}, "zorvel inference failed, layer_index[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MadeModel(c.model);
    ZorvelInferenceEngine engine;
    std::string output;
    ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
    std::vector<std::unique_ptr<ZorvelTensor>> outputs;
    ::testing::internal::CaptureStdout();
    // The second failing call comes within 5000 ms of the first, so the limiter mutes it; the
    // expected line comes from the first call.
    EXPECT_FALSE(engine.Inference(Vector(c.input), &outputs));
    EXPECT_FALSE(engine.Inference(Vector(c.input), &outputs));
    output = ::testing::internal::GetCapturedStdout();
    // A failed call must not append partial results.
    EXPECT_TRUE(outputs.empty());
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
  }
}

// The virtual clock drives the monotonic time that the limiter reads.
TEST_F(ZorvelEngineTest, InferenceFailuresLogOncePer5000Ms) {
  base::test::ScopedVirtualClock clock;
  ZorvelInferenceEngine engine;
  std::vector<std::unique_ptr<ZorvelTensor>> outputs;
  const auto count_lines = [](const std::string& text) {
    size_t lines = 0;
    for (size_t at = text.find("model is not loaded"); at != std::string::npos;
         at = text.find("model is not loaded", at + 1)) {
      ++lines;
    }
    return lines;
  };

  ::testing::internal::CaptureStdout();
  // Calls at 0, 1000, 2000, 3000 and 4000 ms: only the first passes, so one line is printed.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(engine.Inference(Vector({1}), &outputs));
    clock.Advance(base::TimeDelta::FromMilliseconds(1000));
  }
  EXPECT_EQ(count_lines(::testing::internal::GetCapturedStdout()), 1u);

  // 5000 ms after the pass is not yet more than the interval; 5001 ms is.
  ::testing::internal::CaptureStdout();
  // At 5000 ms, 5000 - 0 is not more than 5000, so this call is muted; the call at 5001 ms prints.
  EXPECT_FALSE(engine.Inference(Vector({1}), &outputs));
  clock.Advance(base::TimeDelta::FromMilliseconds(1));
  EXPECT_FALSE(engine.Inference(Vector({1}), &outputs));
  EXPECT_EQ(count_lines(::testing::internal::GetCapturedStdout()), 1u);
  EXPECT_TRUE(outputs.empty());
}

TEST_F(ZorvelEngineTest, SurvivesTruncatedAndCorruptedFiles) {
  // A conv1d -> GRU -> linear chain; every prefix of it and many files with
  // a corrupted byte are loaded (and run when they load). None may crash or
  // read out of bounds; a prefix never loads.
  const std::string path = MadeModel("ConvGruLinearChain");
  std::string model;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &model));
  const base::FilePath mutated = Path("mutated.zorvel");
  std::string output;
  ::testing::internal::CaptureStdout();
  // Every strict prefix is refused, from the empty file up to one byte short.
  for (size_t length = 0; length < model.size(); ++length) {
    ASSERT_TRUE(base::WriteFile(mutated, std::string_view(model).substr(0, length)));
    ZorvelInferenceEngine engine;
    EXPECT_FALSE(engine.LoadModel(mutated.value().c_str())) << length;
  }
  // The fixed seed makes the 400 mutations the same on every run.
  std::mt19937 random(3);
  // Boundary bytes, such as 0, the sign edges and all ones, make sizes and counts read as zero,
  // negative or huge.
  const uint8_t kBytes[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
  for (int round = 0; round < 400; ++round) {
    std::string bytes = model;
    // A round may write back the byte that was already there and so load the unchanged model.
    const size_t at = random() % bytes.size();
    bytes[at] = static_cast<char>(kBytes[random() % sizeof(kBytes)]);
    ASSERT_TRUE(base::WriteFile(mutated, bytes));
    ZorvelInferenceEngine engine;
    if (!engine.LoadModel(mutated.value().c_str()))
      continue;
    std::vector<std::unique_ptr<ZorvelTensor>> outputs;
    // Results are ignored; a run only has to finish without crashing or reading out of bounds.
    for (int frame = 0; frame < 3; ++frame)
      engine.Inference(Vector({0.5f, -1.0f}), &outputs);
  }
  output = ::testing::internal::GetCapturedStdout();
  // A fresh engine loading the unmodified file confirms that the refusals came from the mutations,
  // not from the file.
  ZorvelInferenceEngine engine;
  EXPECT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
  EXPECT_EQ(RunFirstOutput(&engine, {0.5f, -1.0f}).size(), 1u);
}

}  // namespace
}  // namespace tamrel::zorvel
