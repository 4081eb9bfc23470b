// Shared by the Zorvel tests: a fresh folder, models written by the
// test-side writer, and the engine's standard output captured per call.
#ifndef ZORVEL_TEST_ZORVEL_TEST_UTIL_H_
#define ZORVEL_TEST_ZORVEL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/temp_dir_test.h"
#include "testing/zorvel/zorvel_test_support.h"
#include "zorvel/zorvel_inference_engine.h"
#include "zorvel/zorvel_tensor.h"

namespace tamrel::zorvel::test {

// A dense layer 2 -> 2 (identity) on the model input, as writer JSON.
inline constexpr char kIdentityDense2[] =
    R"({"type": 3, "inputs": [-1], "params": [2, 2], "arrays": [[1, 0, 0, 1], [0, 0]]})";

class ZorvelModelTest : public base::test::TempDirTest {
 protected:
  // Writes `model_json` (the writer's model fields, without "path") as
  // `name` in the test folder; the file's path.
  std::string WriteModel(const std::string& model_json, const std::string& name = "m.zorvel") {
    const std::string path = Path(name).value();
    // "{fields}" becomes "{"path": ..., fields}".
    const std::string fields = model_json.substr(model_json.find('{') + 1);
    const bool no_fields = fields.find_first_not_of(" ") == fields.find('}');
    const std::string spec = "{\"models\": [{\"path\": \"" + path + "\"" +
                             (no_fields ? "" : ", ") + fields + "]}";
    EXPECT_TRUE(tamrel::test::WriteZorvelModels(spec, dir_)) << spec;
    return path;
  }

  // Loads `path` into `engine`, keeping what it printed in `output`.
  static bool LoadCapturing(ZorvelInferenceEngine* engine, const char* path, std::string* output) {
    ::testing::internal::CaptureStdout();
    const bool loaded = engine->LoadModel(path);
    *output = ::testing::internal::GetCapturedStdout();
    return loaded;
  }

  static ZorvelTensor Vector(const std::vector<float>& values) {
    ZorvelTensor tensor(1, 1, static_cast<int32_t>(values.size()));
    tensor.values() = values;
    return tensor;
  }

  // Runs one inference and returns its first output's values (empty when the
  // call failed).
  static std::vector<float> RunFirstOutput(ZorvelInferenceEngine* engine,
                                           const std::vector<float>& input) {
    std::vector<std::unique_ptr<ZorvelTensor>> outputs;
    if (!engine->Inference(Vector(input), &outputs) || outputs.empty())
      return {};
    return outputs[0]->values();
  }
};

}  // namespace tamrel::zorvel::test

#endif  // ZORVEL_TEST_ZORVEL_TEST_UTIL_H_
