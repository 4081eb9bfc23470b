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

using test::kIdentityDense2;

struct LoadCase {
  const char* name;
  std::string model;  // writer JSON
  bool loads;
  std::vector<std::string> lines;  // each printed by the load
};

std::string Model(const std::string& fields, const std::string& layers = kIdentityDense2) {
  return "{" + fields + (fields.empty() ? "" : ", ") + "\"outputs\": [0], \"layers\": [" +
         layers + "]}";
}

// "0, 0, ..." for a JSON array of n zeros.
std::string Zeros(int n) {
  std::string text = "0";
  for (int i = 1; i < n; ++i)
    text += ", 0";
  return text;
}

const LoadCase kLoadCases[] = {
    {"Valid", Model(""), true, {"layer_count: 1", "layer_type[linear]"}},
    {"OtherMagic", Model(R"("magic": "zorvex")"), false, {"zorvel name is invalid, name: zorvex"}},
    {"FormatVersion1", Model(R"("format_version": 1)"), true, {}},
    {"FormatVersion2", Model(R"("format_version": 2)"), false,
     {"model format version is invalid, version[2] > kModelFormatVersion[1]"}},
    {"Reserve102400", Model(R"("reserve_size": 102400)"), true, {}},
    {"Reserve102401", Model(R"("reserve_length": 102401)"), false,
     {"reserve data length is invalid, length[102401] > kMaxReserveDataLength[102400]"}},
    {"TensorType0", Model(R"("tensor_type": 0)"), false,
     {"Unsupported tensor type: 0", "tensor_type[0] is invalid"}},
    {"TensorType6", Model(R"("tensor_type": 6)"), false,
     {"Unsupported tensor type: 6", "tensor_type[6] is invalid"}},
    {"Conv2dLayer", Model("", R"({"type": 2, "params": [1]})"), false,
     {"LoadModel failed, unsupported layer type: conv2d"}},
    {"UnknownLayer", Model("", R"({"type": 9, "params": [1]})"), false,
     {"Unsupported layer type: 9", "LoadModel failed, unsupported layer type: unknown"}},
    {"Truncated", Model(R"("truncate": 40)"), false,
     {"ReadBytes failed, read: 2 expect: 16", "read model version failed"}},
    {"LayerDataFourBytesTooLong",
     Model("", R"({"type": 1, "params": [1, 1, 1, 1, 0], "arrays": [[1], [0]],
                   "data_length_delta": 4})"),
     false,
     {"check layer data size failed, expect_size[40] total_read_size[36]",
      "BaseLayer read layer data failed", "read layer[conv1d] failed"}},
    // A code outside 1 to 4 would fail every forward pass of its layer.
    {"ActivationCode5",
     Model("", R"({"type": 3, "activations": [5], "params": [2, 2],
                   "arrays": [[1, 0, 0, 1], [0, 0]]})"),
     false,
     {"Unsupported activation type: 5", "activatino: unknown",
      "LoadModel failed, layer_index[0] layer_type[linear] activation type[5] is unsupported"}},
    {"ActivationCode0InSecondLayer",
     Model("", std::string(kIdentityDense2) +
                   R"(, {"type": 6, "inputs": [0], "activations": [2, 0], "params": [2, 1, 0],
                        "arrays": [[0, 0, 0, 0, 0, 0], [0, 0, 0], [0, 0, 0]]})"),
     false,
     {"LoadModel failed, layer_index[1] layer_type[gru] activation type[0] is unsupported"}},
    {"LayerReserveTooLong", Model("", R"({"type": 3, "reserve_length": 102401, "params": [1]})"),
     false, {"reserve data length is invalid, length[102401] > kMaxReserveDataLength[102400]",
             "BaseLayer read layer header failed"}},
    // Refusals that keep a crafted file from overflowing the fixed forward
    // buffers, reading past an array or allocating what the file cannot hold.
    {"ConvWindow1536",
     Model("", R"({"type": 1, "params": [1, 1, 1536, 1, 0], "arrays": [[)" + Zeros(1536) +
                   "], [0]]}"),
     true, {"layer_type[conv1d]"}},
    {"ConvWindow1537", Model("", R"({"type": 1, "params": [1, 1, 1537, 1, 0]})"), false,
     {"conv1d window is too large, kernel_size[1537] x in_channels[1] > 1536"}},
    {"GruHidden257", Model("", R"({"type": 6, "params": [1, 257, 0]})"), false,
     {"gru hidden size is too large, hidden_size[257] > 256"}},
    {"DenseWeightsShort",
     Model("", R"({"type": 3, "params": [2, 2], "arrays": [[1, 0, 0], [0, 0]]})"), false,
     {"linear weights holds 3 values, forward reads 4"}},
    {"DenseDataEndsAfterParameters", Model("", R"({"type": 3, "params": [2, 2]})"), false,
     {"linear weights holds 0 values, forward reads 4"}},
    {"GruBiasShortForResetAfter",
     Model("", R"({"type": 6, "params": [1, 1, 1], "arrays": [[0, 0, 0], [0, 0, 0], [0, 0, 0]]})"),
     false, {"gru bias holds 3 values, forward reads 6"}},
    {"NegativeSize", Model("", R"({"type": 3, "params": [-1, 2], "arrays": [[0], [0]]})"), false,
     {"linear in_size is invalid: -1"}},
    {"ArrayLongerThanFile",
     Model("", R"({"type": 3, "params": [2, 2], "arrays": [[1]], "array_byte_lengths": [400000000],
                   "data_length": 2000000000})"),
     false, {"array length is invalid, length[400000000]"}},
    {"OutputCountBeyondFile", Model(R"("output_count": 1000000000)"), false,
     {"output layer count is invalid, count[1000000000]"}},
    {"LayerCountBeyondFile", Model(R"("layer_count": 100000)"), false,
     {"layer count is invalid, count[100000]"}},
    {"InputCountBeyondFile", Model("", R"({"type": 3, "input_count": 500000000, "params": [1]})"),
     false, {"input count is invalid, count[500000000]"}},
    {"InputNamesLaterLayer",
     Model("", std::string(R"({"type": 3, "inputs": [1], "params": [2, 2],
                                "arrays": [[1, 0, 0, 1], [0, 0]]}, )") +
                   kIdentityDense2),
     false, {"layer_index[0] input layer index[1] is invalid"}},
    {"InputNamesItself",
     Model("", R"({"type": 3, "inputs": [0], "params": [2, 2], "arrays": [[1, 0, 0, 1], [0, 0]]})"),
     false, {"layer_index[0] input layer index[0] is invalid"}},
    {"OutputNamesNoLayer",
     std::string(R"({"outputs": [5], "layers": [)") + kIdentityDense2 + "]}", false,
     {"output layer index[5] is invalid, layer_count[1]"}},
};

void PrintTo(const LoadCase& row, std::ostream* out) {
  *out << row.name;
}

class ZorvelLoadTest : public test::ZorvelModelTest,
                       public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ZorvelLoadTest, LoadsOrRefusesWithItsLine) {
  const LoadCase& row = GetParam();
  const std::string path = WriteModel(row.model);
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
  const std::string broken = WriteModel(Model("", std::string(kIdentityDense2) +
                                                      R"(, {"type": 2, "params": [1]})"),
                                        "broken.zorvel");
  EXPECT_FALSE(LoadCapturing(&engine, broken.c_str(), &output));
  const std::string path = WriteModel(Model(""));
  EXPECT_TRUE(LoadCapturing(&engine, path.c_str(), &output));
  EXPECT_EQ(RunFirstOutput(&engine, {1, 2}), (std::vector<float>{1, 2}));
  EXPECT_FALSE(LoadCapturing(&engine, path.c_str(), &output));
  EXPECT_NE(output.find("repeated loading is not allowed"), std::string::npos) << output;
  EXPECT_TRUE(engine.loaded());
}

TEST_F(ZorvelEngineTest, ConcatenatesInputsInPositionOrder) {
  // Layer 0: the input (1, 2); layer 1: the constant (10, 20, 30); layer 2
  // takes (0, 1) and passes its 5 values through.
  const std::string model = R"({"outputs": [2, 0], "layers": [
      {"type": 3, "inputs": [-1], "params": [2, 2], "arrays": [[1, 0, 0, 1], [0, 0]]},
      {"type": 3, "inputs": [0], "params": [2, 3], "arrays": [[0, 0, 0, 0, 0, 0], [10, 20, 30]]},
      {"type": 3, "inputs": [0, 1], "params": [5, 5],
       "arrays": [[1,0,0,0,0, 0,1,0,0,0, 0,0,1,0,0, 0,0,0,1,0, 0,0,0,0,1], [0, 0, 0, 0, 0]]}]})";
  const std::string path = WriteModel(model);
  ZorvelInferenceEngine engine;
  std::string output;
  ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;

  std::vector<std::unique_ptr<ZorvelTensor>> outputs;
  ASSERT_TRUE(engine.Inference(Vector({1, 2}), &outputs));
  ASSERT_EQ(outputs.size(), 2u);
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
  const std::string path = WriteModel(R"({"outputs": [0], "layers": [
      {"type": 1, "params": [2, 1, 3, 1, 0], "arrays": [[1, 1, 1, 1, 1, 1], [0]]}]})");
  ZorvelInferenceEngine engine;
  std::string output;
  ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
  EXPECT_EQ(RunFirstOutput(&engine, {1, 1}), std::vector<float>{2});
  EXPECT_EQ(RunFirstOutput(&engine, {2, 2}), std::vector<float>{6});
  EXPECT_EQ(RunFirstOutput(&engine, {3, 3}), std::vector<float>{12});
  EXPECT_EQ(RunFirstOutput(&engine, {0, 0}), std::vector<float>{10});
}

TEST_F(ZorvelEngineTest, FailedInferencesLeaveOutputsUntouched) {
  struct Case {
    const char* name;
    std::string model;
    std::vector<float> input;
    std::string line;
  };
  const Case cases[] = {
      {"LayerWithoutInputs",
       R"({"outputs": [0], "layers": [{"type": 3, "inputs": [], "params": [2, 2],
            "arrays": [[1, 0, 0, 1], [0, 0]]}]})",
       {1, 2}, "zorvel inference failed, layer_index[0] input_io_nums[0]"},
      // The model input is shorter than the layer reads.
      {"ShortModelInput", Model(""), {1}, "zorvel inference failed, layer_index[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteModel(c.model, std::string(c.name) + ".zorvel");
    ZorvelInferenceEngine engine;
    std::string output;
    ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
    std::vector<std::unique_ptr<ZorvelTensor>> outputs;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(engine.Inference(Vector(c.input), &outputs));
    EXPECT_FALSE(engine.Inference(Vector(c.input), &outputs));
    output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(outputs.empty());
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
  }
}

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
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(engine.Inference(Vector({1}), &outputs));
    clock.Advance(base::TimeDelta::FromMilliseconds(1000));
  }
  EXPECT_EQ(count_lines(::testing::internal::GetCapturedStdout()), 1u);

  // 5000 ms after the pass is not yet more than the interval; 5001 ms is.
  ::testing::internal::CaptureStdout();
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
  const std::string path = WriteModel(R"({"outputs": [2], "layers": [
      {"type": 1, "activations": [3], "params": [2, 3, 2, 1, 0],
       "arrays": [[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2], [0, 0.1, 0.2]]},
      {"type": 6, "inputs": [0], "activations": [2], "params": [3, 2, 1],
       "arrays": [[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6,
                   0.1, 0.2, 0.3, 0.4, 0.5, 0.6],
                  [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6],
                  [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]},
      {"type": 3, "inputs": [1, -1], "activations": [1], "params": [2, 1],
       "arrays": [[1, 1], [0]]}]})");
  std::string model;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &model));
  const base::FilePath mutated = Path("mutated.zorvel");
  std::string output;
  ::testing::internal::CaptureStdout();
  for (size_t length = 0; length < model.size(); ++length) {
    ASSERT_TRUE(base::WriteFile(mutated, std::string_view(model).substr(0, length)));
    ZorvelInferenceEngine engine;
    EXPECT_FALSE(engine.LoadModel(mutated.value().c_str())) << length;
  }
  std::mt19937 random(3);
  const uint8_t kBytes[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
  for (int round = 0; round < 400; ++round) {
    std::string bytes = model;
    const size_t at = random() % bytes.size();
    bytes[at] = static_cast<char>(kBytes[random() % sizeof(kBytes)]);
    ASSERT_TRUE(base::WriteFile(mutated, bytes));
    ZorvelInferenceEngine engine;
    if (!engine.LoadModel(mutated.value().c_str()))
      continue;
    std::vector<std::unique_ptr<ZorvelTensor>> outputs;
    for (int frame = 0; frame < 3; ++frame)
      engine.Inference(Vector({0.5f, -1.0f}), &outputs);
  }
  output = ::testing::internal::GetCapturedStdout();
  ZorvelInferenceEngine engine;
  EXPECT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
  EXPECT_EQ(RunFirstOutput(&engine, {0.5f, -1.0f}).size(), 1u);
}

}  // namespace
}  // namespace tamrel::zorvel
