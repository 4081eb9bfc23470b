// The ASR-friendly DF2 noise suppressor inside the class-based processor:
// made by its creator for each core, loaded with the model of Ruvo model id
// 9 at noise suppression level 120, and run on every hop of every frame, on
// the low band of the 48 kHz band split (16 kHz processing) and through its
// own band splitter (32 kHz processing).
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/ains/ains_filter_df2_asr_friendly.h"
#include "src/common/ruvo_log.h"
#include "testing/ai_models/df2_asr_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::ClearModelKitRecords;
using tamrel::test::CreateModelKitEngine;
using tamrel::test::ModelKitTapRecords;

std::vector<std::pair<int, std::string>>& Df2AsrChainLines() {
  static auto* lines = new std::vector<std::pair<int, std::string>>;
  return *lines;
}

void OnDf2AsrChainLine(void* /*context*/, int level, const char* text) {
  Df2AsrChainLines().emplace_back(level, text);
}

int CountDf2AsrChainLines(int level, const std::string& text) {
  int count = 0;
  for (const auto& line : Df2AsrChainLines())
    count += line.first == level && line.second == text ? 1 : 0;
  return count;
}

class AinsFilterDf2AsrFriendlyChainTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("ains_df2_asr_chain_", &dir_));
    ClearModelKitRecords();
    Df2AsrChainLines().clear();
    SetRuvoWrapperLogCallback(&OnDf2AsrChainLine);
  }
  void TearDown() override {
    SetRuvoWrapperLogCallback(nullptr);
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
    ClearModelKitRecords();
  }

  base::FilePath dir_;
};

TEST_P(AinsFilterDf2AsrFriendlyChainTest, RunsOnEveryHop) {
  const bool use_32k = GetParam();
  const int rate = use_32k ? 32000 : 16000;
  const int samples = rate / 50;
  const std::string graph = dir_.Append("df2_asr.param").value();
  const std::string weights = dir_.Append("df2_asr.bin").value();
  std::string error;
  ASSERT_TRUE(tamrel::test::WriteModelKitFiles(tamrel::test::Df2AsrContract({0.5f}, true), graph,
                                               weights, &error))
      << error;
  std::unique_ptr<RuvoProcessor> processor(
      CreateRuvoProcessorInstance(use_32k, 1, false, &CreateModelKitEngine));
  ASSERT_NE(processor, nullptr);
  processor->SetAinsDf2AsrFilterCreator(&AinsFilterDf2AsrFriendly::Create);
  processor->SetModel(kRuvoModelAiNsAsr, weights.c_str(), graph.c_str());
  processor->SetAnsLevel(120);

  constexpr int kFrames = 25;
  tamrel::test::SignalRandom random(3);
  double energy = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    std::vector<int16_t> pcm = tamrel::test::ToS16(
        tamrel::test::WhiteNoise(random, samples, tamrel::test::DbfsToAmplitude(-20.0)));
    processor->Process(pcm.data(), rate, 1, samples, 1);
    for (int16_t s : pcm)
      energy += static_cast<double>(s) * s;
  }
  // One filter per core, each loaded; the core of mono frames runs two hops
  // per frame and every inference succeeds.
  EXPECT_EQ(CountDf2AsrChainLines(RUVO_LOG_ORDINARY, "ains df2 load model successful"), 2);
  EXPECT_EQ(ModelKitTapRecords(0).size(), static_cast<size_t>(2 * kFrames));
  EXPECT_EQ(ModelKitTapRecords(1).size(), static_cast<size_t>(2 * kFrames));
  EXPECT_EQ(CountDf2AsrChainLines(RUVO_LOG_INFERENCE_FAILED,
                                  "ains model asr friendly inference error"),
            0);
  // Sound comes out once the filter's delay has passed.
  EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AinsFilterDf2AsrFriendlyChainTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Process32khz" : "LowBandOf48kHz";
                         });

}  // namespace
