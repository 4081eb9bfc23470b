// Shared by the Zorvel tests: a fresh folder, the models the build wrote
// (zorvel_test_models.h), and the engine's standard output captured per call.
#ifndef ZORVEL_TEST_ZORVEL_TEST_UTIL_H_
#define ZORVEL_TEST_ZORVEL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/base/source_paths.h"
#include "zorvel/zorvel_inference_engine.h"
#include "zorvel/zorvel_tensor.h"

namespace tamrel::zorvel::test {

class ZorvelModelTest : public base::test::TempDirTest {
 protected:
  // The path of the model `name` of ZorvelTestModels(), which the build wrote.
  static std::string MadeModel(const std::string& name) {
    const std::string path =
        base::test::BuildPath(KELVORA_ZORVEL_TEST_MODELS) + "/" + name + ".zorvel";
    EXPECT_TRUE(base::PathExists(base::FilePath(path))) << path;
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
