// The DCCRN noise suppressor inside the class-based processor: made by its
// creator for each core, loaded with the model of Ruvo model id 0 at noise
// suppression level 120, run on every frame, its levels in the status.
#include <math.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/ains/ains_filter_dccrn.h"
#include "src/common/ruvo_log.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::ClearModelKitRecords;
using tamrel::test::CreateModelKitEngine;
using tamrel::test::DccrnContract;
using tamrel::test::ModelKitTapRecords;

std::vector<std::pair<int, std::string>>& ChainLines() {
  static auto* lines = new std::vector<std::pair<int, std::string>>;
  return *lines;
}

void OnChainLine(void* /*context*/, int level, const char* text) {
  ChainLines().emplace_back(level, text);
}

struct ChainReadings {
  float noise_db;
  float speech_db;
};

class AinsFilterDccrnChainTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("ains_dccrn_chain_", &dir_));
    ClearModelKitRecords();
    ChainLines().clear();
    SetRuvoWrapperLogCallback(&OnChainLine);
  }
  void TearDown() override {
    SetRuvoWrapperLogCallback(nullptr);
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
    ClearModelKitRecords();
  }

  // A 16 kHz processor at noise suppression level 120 on the contract model
  // with band gain `gain`; `frames` frames of white noise at `level_dbfs`
  // through core 0. Returns the status's DCCRN levels of core 0.
  ChainReadings Run(float gain, double level_dbfs, int frames) {
    std::string param_path, model_path, error;
    const std::string dir = dir_.Append("gain" + std::to_string(gain)).value();
    EXPECT_TRUE(base::CreateDirectory(base::FilePath(dir)));
    EXPECT_TRUE(tamrel::test::WriteModelKitFilesForModel(DccrnContract(gain, true), 4, dir,
                                                         &param_path, &model_path, &error))
        << error;
    std::unique_ptr<RuvoProcessor> processor(
        CreateRuvoProcessorInstance(false, 1, false, &CreateModelKitEngine));
    EXPECT_NE(processor, nullptr);
    if (!processor)
      return {};
    processor->SetAinsDccrnFilterCreator(&AinsFilterDccrn::Create);
    processor->SetModel(kRuvoModelAiSuperNoiseReduction, model_path.c_str(), param_path.c_str());
    processor->SetAnsLevel(120);

    tamrel::test::SignalRandom random(29);
    for (int frame = 0; frame < frames; ++frame) {
      std::vector<int16_t> pcm = tamrel::test::ToS16(
          tamrel::test::WhiteNoise(random, 320, tamrel::test::DbfsToAmplitude(level_dbfs)));
      processor->Process(pcm.data(), 16000, 1, 320, 1);
    }
    const RuvoEnhanceStatus status = processor->GetStatus();
    return {status.dccrn_reading_a[0], status.dccrn_reading_b[0]};
  }

  int CountLines(int level, const std::string& text) const {
    int count = 0;
    for (const auto& line : ChainLines())
      count += line.first == level && line.second == text ? 1 : 0;
    return count;
  }

  base::FilePath dir_;
};

TEST_F(AinsFilterDccrnChainTest, RunsOnEveryFrameAndReportsItsLevels) {
  const int kFrames = 12;
  const ChainReadings speech = Run(0.9f, -20.0, kFrames);
  // One filter per core, each loaded once; only core 0 runs.
  EXPECT_EQ(CountLines(RUVO_LOG_ORDINARY, "ains dccrn load model successful"), 2);
  EXPECT_EQ(ModelKitTapRecords(0).size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(CountLines(RUVO_LOG_INFERENCE_FAILED, "ains model inference error"), 0);
  // A gain of 0.9 everywhere: speech, confirmed from the fifth frame on.
  EXPECT_EQ(speech.noise_db, 0.0f);
  EXPECT_GT(speech.speech_db, -40.0f);
  EXPECT_LT(speech.speech_db, 0.0f);

  // A gain of 0.1: noise frames, read at the noise's level.
  const ChainReadings loud = Run(0.1f, -20.0, kFrames);
  const ChainReadings quiet = Run(0.1f, -40.0, kFrames);
  EXPECT_EQ(loud.speech_db, 0.0f);
  EXPECT_GT(loud.noise_db, -90.0f);
  EXPECT_LT(loud.noise_db, 0.0f);
  // The same frames: 0.1 leaves the noise power that 0.9 keeps as speech.
  EXPECT_NEAR(loud.noise_db, speech.speech_db, 0.01);
  EXPECT_NEAR(loud.noise_db - quiet.noise_db, 20.0, 0.5);
}

}  // namespace
