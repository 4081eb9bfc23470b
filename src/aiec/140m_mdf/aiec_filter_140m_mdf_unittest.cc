/*
 * Tests the 140m ICCRN filter against scripted model outputs. It checks the gain formula for each
 * variant, the six inputs fed to the model, how carried states cycle through their blobs, the
 * order outputs are computed in, and the pass-through when a model is malformed.
 */
#include "src/aiec/140m_mdf/aiec_filter_140m_mdf.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/aiec_filter_test_support.h"
#include "testing/ai_models/aiec_iccrn_contracts.h"

namespace tamrel::test {
namespace {

// These three blob ids match kOutputs140m: mask, imaginary addend, real addend.
constexpr int kMaskBlob = 1386;
constexpr int kImaginaryBlob = 1388;
constexpr int kRealBlob = 1389;

class AiecFilter140mTest : public AiecFilterTestBase {
 protected:
  std::unique_ptr<RuvoAiecFilter> Loaded(const ModelContract& contract) {
    return MakeLoaded(&AiecFilter140mMdf::Create, WriteModel(contract, 37));
  }
  std::unique_ptr<RuvoAiecFilter> Loaded() {
    return Loaded(Aiec140mContract(AiecContractMode::kTraced));
  }
};

TEST_F(AiecFilter140mTest, GainsByVariantMaskAndAddends) {
  spectra_.Fill(2, 300.0f, -400.0f);
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  struct Case {
    int variant;
    float mask;
    float real_addend;
    float gain;
  };
  // With zero addends the estimate is mask · 2L, so the ratio is |mask|.
  // Variant 1 takes r to the power (r − 1)² + 1 (r limited to 1); variant 0
  // the ratio as it is. A real addend of −600 turns 2L = (600, −800) into
  // (0, −800): 0.8.
  const Case kCases[] = {
      {1, 0.5f, 0.0f, powf(0.5f, 1.25f)}, {1, 1.0f, 0.0f, 1.0f}, {1, 2.0f, 0.0f, 1.0f},
      {0, 1.5f, 0.0f, 1.5f},              {0, 0.5f, 0.0f, 0.5f}, {0, 1.0f, -600.0f, 0.8f},
  };
  std::vector<std::vector<float>> masks, reals;
  for (const Case& c : kCases) {
    std::vector<float> mask(512, c.mask);
    // Bin 511 gets a mask unlike the rest, so bin 512 can be seen to copy that mask value rather
    // than bin 511's gain; bins 0 to 510 are checked against the case gain.
    mask[511] = 0.7f;
    masks.push_back(mask);
    reals.push_back(std::vector<float>(512, c.real_addend));
  }
  SetScriptedOutput(kMaskBlob, masks);
  SetScriptedOutput(kRealBlob, reals);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant << " mask " << c.mask);
    filter->SetModelVariant(c.variant);
    const AiecTestFrame frame = Run(filter.get());
    ASSERT_EQ(frame.result, 0);
    // The score is 1 on every successful frame of this filter.
    EXPECT_EQ(frame.score, 1.0f);
    for (int k = 0; k < 511; ++k)
      ASSERT_NEAR(frame.gains[k], c.gain, 2e-6f) << k;
    // Bin 512 takes the mask of bin 511, not its gain.
    EXPECT_EQ(frame.gains[512], 0.7f);
  }
  EXPECT_NEAR(powf(0.5f, 1.25f), 0.4204f, 1e-4f);
}

// Spectra 0 and 1 change between the two runs while spectra 2 and 3 stay the same, so equal gains
// and equal input taps show that the ends are not read.
TEST_F(AiecFilter140mTest, InputsAreTheDoubledOutputAndEchoAndTheEndsAreNotRead) {
  for (int k = 0; k < kAiecTestBins; ++k) {
    spectra_.re[2][k] = static_cast<float>(k % 9) - 4.0f;
    spectra_.im[2][k] = static_cast<float>(k % 5);
    spectra_.re[3][k] = 0.5f * static_cast<float>(k % 3);
    spectra_.im[3][k] = -static_cast<float>(k % 7);
  }
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  const AiecTestFrame quiet = Run(filter.get());
  // Reset puts the filter back to its first-frame state, so the two runs differ only in the end
  // spectra.
  filter->Reset();
  spectra_.Fill(0, 1234.0f, -55.0f);
  spectra_.Fill(1, -7.0f, 800.0f);
  const AiecTestFrame loud = Run(filter.get());
  EXPECT_EQ(loud.gains, quiet.gains);
  for (int blob = 0; blob < 6; ++blob) {
    const auto records = ModelKitTapRecords(blob);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], records[0]) << blob;
    ASSERT_EQ(records[0].size(), 512u);
    for (int k = 0; k < 512; ++k) {
      const float lr = spectra_.re[2][k], li = spectra_.im[2][k];
      const float er = spectra_.re[3][k], ei = spectra_.im[3][k];
      // The input blobs are ordered as the doubled linear re and im, the doubled echo re and im,
      // then the two doubled magnitudes.
      const float kExpected[6] = {2 * lr, 2 * li, 2 * er, 2 * ei, 2 * sqrtf(lr * lr + li * li),
                                  2 * sqrtf(er * er + ei * ei)};
      ASSERT_FLOAT_EQ(records[0][k], kExpected[blob]) << "input " << blob << " bin " << k;
    }
  }
}

TEST_F(AiecFilter140mTest, EachStateTakesItsBlobAndOutputsComeFirst) {
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  for (int frame = 0; frame < 3; ++frame)
    ASSERT_EQ(Run(filter.get()).result, 0);
  // The state fed to blob n comes back as state + n.
  for (int blob = 6; blob <= 40; ++blob) {
    const auto records = ModelKitTapRecords(blob);
    ASSERT_EQ(records.size(), 3u) << blob;
    for (int frame = 0; frame < 3; ++frame) {
      const std::vector<float>& fed = records[frame];
      // States start at zero, so on frame f blob n receives f·n in every element: 0, then n, then
      // 2n.
      ASSERT_EQ(fed, std::vector<float>(fed.size(), static_cast<float>(frame * blob)))
          << "blob " << blob << " frame " << frame;
    }
  }
  // The state sizes follow the table: blob 6 is 20×64 and blob 28 is 64×16×20.
  EXPECT_EQ(ModelKitTapRecords(6)[0].size(), 20u * 64u);
  EXPECT_EQ(ModelKitTapRecords(28)[0].size(), 64u * 16u * 20u);
  // Each frame computes the three outputs first, then the state outputs in table order, so 1387
  // (state 6) comes fourth.
  const std::vector<int> kFrameOrder = {
      1386, 1388, 1389, 1387, 202, 308, 1213, 1317, 345, 360, 443,  458,  541,
      556,  639,  654,  391,  406, 489, 504,  587,  602, 685, 700,  730,  747,
      816,  831,  926,  941,  1034, 1049, 854, 869, 974, 989, 1082, 1097};
  const std::vector<int> order = ModelKitComputeOrder();
  // Three frames, each expected to follow the same order.
  ASSERT_EQ(order.size(), 3 * kFrameOrder.size());
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + kFrameOrder.size()), kFrameOrder);
}

// Each model either lacks an output or has one 511 long instead of 512. The frame fails with -22,
// logs a single line with code 12, and passes through with score 1 and unity gains.
TEST_F(AiecFilter140mTest, AFailureLogsOnceAndPassesThroughWithScoreOne) {
  spectra_.Fill(2, 300.0f, 0.0f);
  ModelContract short_addend = Aiec140mContract(AiecContractMode::kTraced);
  for (ModelKitOutput& output : short_addend.outputs) {
    if (output.blob == kImaginaryBlob)
      output.shape.h = 511;
  }
  struct Case {
    const char* what;
    ModelContract contract;
  };
  const Case kCases[] = {
      {"no real addend", WithoutOutput(Aiec140mContract(AiecContractMode::kTraced), kRealBlob)},
      {"imaginary addend of 511", short_addend},
      {"no last state", WithoutOutput(Aiec140mContract(AiecContractMode::kTraced), 1097)},
  };
  int folder = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RuvoAiecFilter> filter =
        MakeLoaded(&AiecFilter140mMdf::Create,
                   WriteModel(c.contract, 43, std::to_string(folder++)));
    log_.Clear();
    const AiecTestFrame frame = Run(filter.get());
    EXPECT_EQ(frame.result, -22);
    EXPECT_EQ(frame.score, 1.0f);
    EXPECT_EQ(frame.gains, std::vector<float>(kAiecTestBins, 1.0f));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 12);
    EXPECT_EQ(lines[0].text, "aiec model inference error");
  }
}

}  // namespace
}  // namespace tamrel::test
