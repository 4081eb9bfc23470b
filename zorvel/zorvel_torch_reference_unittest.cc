// The engine's layers against torch (and a numpy transcription for the GRU
// form torch lacks), over models written by the test-side writer from torch
// modules: make_zorvel_references.py writes each model with its inputs and
// torch's outputs, once at build time (the cases are seeded).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/json/values.h"
#include "testing/base/source_paths.h"
#include "zorvel/layer/activation/activation.h"
#include "zorvel/test/zorvel_test_util.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {
namespace {

// Reads a file of raw native-order floats. Trailing bytes short of a whole float are dropped, and
// a missing file gives an empty vector plus a failed expectation.
std::vector<float> ReadFloats(const base::FilePath& path) {
  std::string bytes;
  EXPECT_TRUE(base::ReadFileToString(path, &bytes)) << path.value();
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

class ZorvelTorchReferenceTest : public test::ZorvelModelTest {
 protected:
  // The build tree's copy of what make_zorvel_references.py wrote.
  static base::FilePath Path(const std::string& name) {
    return base::FilePath(base::test::BuildPath(KELVORA_ZORVEL_REFERENCE_DIR)).Append(name);
  }
};

// Each model runs on one engine over all 50 frames in order, so convolution history and GRU state
// carry from frame to frame, as they do in torch's sequence.
TEST_F(ZorvelTorchReferenceTest, LayersMatchTorchOverFiftyFrames) {
  std::string manifest_text;
  ASSERT_TRUE(base::ReadFileToString(Path("manifest.json"), &manifest_text));
  const std::optional<base::Value> manifest = base::JSONReader::Read(manifest_text);
  ASSERT_TRUE(manifest && manifest->is_dict());

  for (const char* name : {"dense", "conv1d", "gru_reset_after", "gru_plain"}) {
    SCOPED_TRACE(name);
    const base::Value::Dict* sizes = manifest->GetDict().FindDict(name);
    ASSERT_TRUE(sizes);
    // A missing key reads as 0 and then fails the size checks below.
    const int frames = sizes->FindInt("frames").value_or(0);
    const int in = sizes->FindInt("in").value_or(0);
    const int out = sizes->FindInt("out").value_or(0);
    ASSERT_EQ(frames, 50);
    const std::vector<float> input = ReadFloats(Path(std::string(name) + ".input"));
    const std::vector<float> expected = ReadFloats(Path(std::string(name) + ".expected"));
    // The input and expected files must hold exactly frames x in and frames x out floats, so a
    // t-th slice never runs past either file.
    ASSERT_EQ(input.size(), static_cast<size_t>(frames * in));
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames * out));

    ZorvelInferenceEngine engine;
    std::string output;
    const std::string path = Path(std::string(name) + ".zorvel").value();
    ASSERT_TRUE(LoadCapturing(&engine, path.c_str(), &output)) << output;
    float worst = 0.0f;
    // Frame t is the slice [t*in, (t+1)*in) of the flat input.
    for (int t = 0; t < frames; ++t) {
      const std::vector<float> got =
          RunFirstOutput(&engine, std::vector<float>(input.begin() + t * in,
                                                     input.begin() + (t + 1) * in));
      ASSERT_EQ(got.size(), static_cast<size_t>(out)) << "frame " << t;
      for (int o = 0; o < out; ++o)
        worst = std::max(worst, std::fabs(got[o] - expected[t * out + o]));
    }
    // The test keeps only the largest absolute difference over all frames and outputs, with a
    // tolerance of 1e-4.
    EXPECT_LE(worst, 1e-4f);
  }

  // The table sigmoid against torch.sigmoid over [-20, 20].
  const std::vector<float> grid = ReadFloats(Path("sigmoid.input"));
  const std::vector<float> reference = ReadFloats(Path("sigmoid.expected"));
  // The 4001 points span [-20, 20] in steps of 40/4000 = 0.01.
  ASSERT_EQ(grid.size(), 4001u);
  ASSERT_EQ(reference.size(), grid.size());
  std::vector<float> got(grid.size());
  // Runs the whole grid in one call, so the table sigmoid sees every point.
  ASSERT_TRUE(DoActivationFunction(got.data(), grid.data(), static_cast<int>(grid.size()),
                                   kActivationSigmoid));
  for (size_t i = 0; i < grid.size(); ++i)
    EXPECT_NEAR(got[i], reference[i], 1e-4f) << grid[i];
}

}  // namespace
}  // namespace tamrel::zorvel
