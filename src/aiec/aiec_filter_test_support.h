// Test support for the AI echo-cancellation filters: contract models written
// to a fresh folder, filters made on the test-model kit's engine, spectra
// and the library's log lines.
#ifndef SRC_AIEC_AIEC_FILTER_TEST_SUPPORT_H_
#define SRC_AIEC_AIEC_FILTER_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "src/aiec/ruvo_aiec_filter.h"
#include "src/common/ruvo_ai_filter.h"
#include "testing/ai_models/aiec_contracts.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/ruvo_log_capture.h"

namespace tamrel::test {

constexpr int kAiecTestBins = 513;

// Four spectra of 513 bins: near end, far end, linear output, echo estimate.
struct AiecTestSpectra {
  AiecTestSpectra() {
    for (int i = 0; i < 4; ++i) {
      re[i].assign(kAiecTestBins, 0.0f);
      im[i].assign(kAiecTestBins, 0.0f);
    }
  }
  // Every bin of spectrum `which` set to (r, i).
  void Fill(int which, float r, float i) {
    re[which].assign(kAiecTestBins, r);
    im[which].assign(kAiecTestBins, i);
  }
  const RuvoSplitComplex* Get(int which) {
    records[which] = {re[which].data(), im[which].data(), kAiecTestBins, 0};
    return &records[which];
  }

  std::vector<float> re[4];
  std::vector<float> im[4];
  RuvoSplitComplex records[4] = {};
};

struct AiecTestFrame {
  int result = 0;
  std::vector<float> gains;
  float score = 0.0f;
};

class AiecFilterTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("aiec_filter_", &dir_));
    ClearModelKitRecords();
  }
  void TearDown() override {
    ClearModelKitRecords();
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
  }

  // The contract under the file names of `model_file_id`, in a folder of
  // its own per `name`; model path first, graph path second.
  std::vector<std::string> WriteModel(const ModelContract& contract, int model_file_id,
                                      const std::string& name = "model") {
    const base::FilePath folder = dir_.Append(name);
    EXPECT_TRUE(base::CreateDirectory(folder));
    std::string param_path, model_path, error;
    EXPECT_TRUE(WriteModelKitFilesForModel(contract, model_file_id, folder.value(), &param_path,
                                           &model_path, &error))
        << error;
    return {model_path, param_path};
  }

  static std::unique_ptr<RuvoAiecFilter> MakeFilter(RuvoAiFilterCreator creator,
                                                    RuvoNnEngineFactory factory =
                                                        &CreateModelKitEngine) {
    return std::unique_ptr<RuvoAiecFilter>(static_cast<RuvoAiecFilter*>(creator(factory)));
  }

  // A filter loaded with `paths` and enabled.
  static std::unique_ptr<RuvoAiecFilter> MakeLoaded(RuvoAiFilterCreator creator,
                                                    const std::vector<std::string>& paths) {
    std::unique_ptr<RuvoAiecFilter> filter = MakeFilter(creator);
    EXPECT_EQ(filter->SetModelFilePath(paths[0].c_str(), paths[1].c_str()), 0);
    filter->SetEnabled(1);
    return filter;
  }

  // One Process call; gains start at -1 so untouched entries show.
  AiecTestFrame Run(RuvoAiecFilter* filter, int bins = kAiecTestBins) {
    AiecTestFrame frame;
    frame.gains.assign(kAiecTestBins, -1.0f);
    frame.score = -1.0f;
    frame.result = filter->Process(spectra_.Get(0), spectra_.Get(1), spectra_.Get(2),
                                   spectra_.Get(3), bins, frame.gains.data(), &frame.score);
    return frame;
  }

  std::vector<ScopedRuvoLogCapture::Line> Lines() const { return log_.lines(); }

  base::FilePath dir_;
  AiecTestSpectra spectra_;
  ScopedRuvoLogCapture log_;
};

}  // namespace tamrel::test

#endif  // SRC_AIEC_AIEC_FILTER_TEST_SUPPORT_H_
