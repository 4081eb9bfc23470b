/*
 * Tests the 95m filter on a model-kit engine whose mask blob 196 and score blob 197 are scripted.
 * The tests check the gains for each variant and score, both weights, the refresh order of the
 * states, a failure after the score, and Reset.
 */
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"

#include <math.h>

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/aiec_filter_test_support.h"

namespace tamrel::test {
namespace {

class AiecFilter95mMdfTest : public AiecFilterTestBase {
 protected:
  void SetUp() override {
    AiecFilterTestBase::SetUp();
    spectra_.Fill(2, 300.0f, -400.0f);
  }
  std::unique_ptr<RuvoAiecFilter> Loaded(const ModelContract& contract) {
    return MakeLoaded(&AiecFilter95mMdf::Create, WriteModel(contract, 13));
  }
  std::unique_ptr<RuvoAiecFilter> Loaded() {
    return Loaded(Aiec95mMdfContract(AiecContractMode::kTraced));
  }
  static AiecFilter95mMdf* Mdf(const std::unique_ptr<RuvoAiecFilter>& filter) {
    return static_cast<AiecFilter95mMdf*>(filter.get());
  }
};

// Real parts 0.5 over all 257 bins, imaginary parts 0. The masked value is half the linear output,
// so the ratio is 0.5.
std::vector<float> HalfMask() {
  std::vector<float> mask(514, 0.0f);
  std::fill(mask.begin(), mask.begin() + 257, 0.5f);
  return mask;
}

TEST_F(AiecFilter95mMdfTest, VariantZeroGainsAreTheRatioUpToAScoreOf08AndFullAbove) {
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  EXPECT_EQ(Mdf(filter)->model_variant(), 1);
  filter->SetModelVariant(0);
  EXPECT_EQ(Mdf(filter)->model_variant(), 0);
  struct Case {
    float score;
    float gain;  // of the mask (0.5, 0)
  };
  // At a score of 0.8 or below the factor is the ratio 0.5, giving 0.5·0.5 = 0.25. Above 0.8 the
  // factor is 1, giving 0.5. A score of exactly 0.8 stays on the ratio because the comparison is
  // strict.
  const Case kCases[] = {{0.3f, 0.25f}, {0.8f, 0.25f}, {0.85f, 0.5f}, {2.0f, 0.5f}};
  std::vector<std::vector<float>> scores;
  for (const Case& c : kCases)
    scores.push_back({c.score});
  // One mask for every frame, and one scripted score per case.
  SetScriptedOutput(196, {HalfMask()});
  SetScriptedOutput(197, scores);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.score);
    const AiecTestFrame frame = Run(filter.get(), 257);
    ASSERT_EQ(frame.result, 0);
    EXPECT_EQ(frame.score, c.score);
    for (int k = 0; k < 257; ++k)
      ASSERT_NEAR(frame.gains[k], c.gain, 1e-6f) << k;
  }
}

TEST_F(AiecFilter95mMdfTest, TheFrameWeightMovesTowardsTheScoresTarget) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float score;
    float first;  // the weight after one frame from 0
  };
  // Targets and rates: 0.95 → 1.0 at 0.5; 0.75 → 0.7375 at 0.1; 0.6, 0.3
  // and not a number → 0.3 at 0.05.
  const Case kCases[] = {
      {0.95f, 0.5f}, {0.75f, 0.07375f}, {0.6f, 0.015f}, {0.3f, 0.015f}, {kNaN, 0.015f}};
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  SetScriptedOutput(196, {std::vector<float>(514, 0.0f)});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.score);
    // Each case starts from a weight of 0, so the value after one frame is the rate times the
    // target.
    filter->Reset();
    SetScriptedOutput(197, {{c.score}});
    ASSERT_EQ(Run(filter.get()).result, 0);
    EXPECT_NEAR(Mdf(filter)->frame_weight(), c.first, 1e-6f);
  }

  // Variant 1 multiplies the gains by the weight: the mask (1, 0) at a
  // score of 0.95 gives 0.5, then 0.75.
  std::vector<float> unit(514, 0.0f);
  std::fill(unit.begin(), unit.begin() + 257, 1.0f);
  SetScriptedOutput(196, {unit});
  SetScriptedOutput(197, {{0.95f}});
  filter->Reset();
  EXPECT_EQ(Mdf(filter)->frame_weight(), 0.0f);
  // The default variant 1 applies: the weight goes 0 → 0.5 → 0.75 at rate 0.5 towards 1, and every
  // gain equals the weight.
  for (float weight : {0.5f, 0.75f}) {
    const AiecTestFrame frame = Run(filter.get(), 257);
    EXPECT_EQ(Mdf(filter)->frame_weight(), weight);
    for (int k = 0; k < 257; ++k)
      ASSERT_NEAR(frame.gains[k], weight, 1e-6f) << k;
  }
}

TEST_F(AiecFilter95mMdfTest, BinsFrom256TakeTheHighBandWeightTimesTheMean) {
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  filter->SetModelVariant(0);
  // Masks 1 and 0.5 alternate over bins 192 to 255 (score > 0.8: gain |m|).
  std::vector<float> mask(514, 0.0f);
  std::fill(mask.begin(), mask.begin() + 257, 1.0f);
  for (int k = 192; k < 256; k += 2)
    mask[k] = 0.5f;
  SetScriptedOutput(196, {mask});
  struct Step {
    float score;
    float high_band_weight;
  };
  // 0.95 adds 0.5 per frame to half the weight before; 0.7 adds 0.25;
  // below 0.5 nothing.
  const Step kSteps[] = {{0.95f, 0.5f},   {0.95f, 0.75f},  {0.95f, 0.875f},
                         {0.95f, 0.9375f}, {0.7f, 0.71875f}, {0.3f, 0.359375f}};
  std::vector<std::vector<float>> scores;
  for (const Step& step : kSteps)
    scores.push_back({step.score});
  SetScriptedOutput(197, scores);
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.high_band_weight);
    // 513 bins makes the base call FillHighBins, so bins 256 to 512 get the high-band weight times
    // the mean.
    const AiecTestFrame frame = Run(filter.get(), 513);
    EXPECT_NEAR(Mdf(filter)->high_band_weight(), step.high_band_weight, 1e-6f);
    // The mask-1 bins give a gain of 1 at either score. The mean over bins 192 to 255 is the
    // average of the two values, since each kind takes half.
    const float low = step.score > 0.8f ? 0.5f : 0.25f;  // gain of the 0.5 bins
    const float mean = (1.0f + low) / 2.0f;
    // Bin 255 is odd, so it kept mask 1, and the base's gain stands there.
    EXPECT_NEAR(frame.gains[255], 1.0f, 1e-6f);
    for (int k = 256; k < 513; ++k)
      ASSERT_NEAR(frame.gains[k], step.high_band_weight * mean, 1e-6f) << k;
  }
  // Without bins above 257 the weight stays and nothing is filled.
  const AiecTestFrame frame = Run(filter.get(), 257);
  EXPECT_NEAR(Mdf(filter)->high_band_weight(), 0.359375f, 1e-6f);
  EXPECT_EQ(frame.gains[257], -1.0f);
}

TEST_F(AiecFilter95mMdfTest, StatesRefreshInOrderAndAFailureAfterTheScoreKeepsIt) {
  // The mask, then the score, then the refresh blobs in the order of the states they feed.
  const std::vector<int> kOrder = {196, 197, 65, 64, 63, 62, 89, 94, 99, 104,
                                   109, 114, 119, 124, 129, 193, 192, 191, 190};
  {
    std::unique_ptr<RuvoAiecFilter> filter = Loaded();
    ClearModelKitRecords();
    ASSERT_EQ(Run(filter.get()).result, 0);
    EXPECT_EQ(ModelKitComputeOrder(), kOrder);
  }
  std::unique_ptr<RuvoAiecFilter> filter =
      Loaded(WithoutOutput(Aiec95mMdfContract(AiecContractMode::kTraced), 190));
  ClearModelKitRecords();
  SetScriptedOutput(197, {{0.4f}});
  log_.Clear();
  for (int frame = 0; frame < 2; ++frame) {
    const AiecTestFrame out = Run(filter.get(), 513);
    // The failure result, with bins 0 to 256 passed through at 1 and the rest left at -1.
    EXPECT_EQ(out.result, -22);
    EXPECT_EQ(out.score, 0.4f);
    for (int k = 0; k < 513; ++k)
      ASSERT_EQ(out.gains[k], k < 257 ? 1.0f : -1.0f) << k;
  }
  EXPECT_EQ(Lines().size(), 2u);
  // RunNetwork returned false before TakeScore, so the frame weight never moved.
  EXPECT_EQ(Mdf(filter)->frame_weight(), 0.0f);
  // The first state was refreshed in the failed frame, the last one never.
  const auto first = ModelKitTapRecords(1);
  const auto last = ModelKitTapRecords(17);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(first[1], std::vector<float>(65 * 4 * 4, 1.0f));
  EXPECT_EQ(last[1], std::vector<float>(33 * 4 * 64, 0.0f));
}

TEST_F(AiecFilter95mMdfTest, ResetClearsBothWeightsAndTheStates) {
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  SetScriptedOutput(196, {HalfMask()});
  SetScriptedOutput(197, {{0.95f}});
  const AiecTestFrame first = Run(filter.get(), 513);
  Run(filter.get(), 513);
  filter->Reset();
  EXPECT_EQ(Mdf(filter)->frame_weight(), 0.0f);
  EXPECT_EQ(Mdf(filter)->high_band_weight(), 0.0f);
  const AiecTestFrame again = Run(filter.get(), 513);
  // After Reset, both weights and the states start over, so the third frame repeats the first
  // one's gains.
  EXPECT_EQ(again.gains, first.gains);
  for (int blob : {0, 1, 17}) {
    const auto records = ModelKitTapRecords(blob);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2], records[0]) << blob;
  }
  // The state did change between frames, so the equality of the first and third records shows a
  // reset and not a state that never moves.
  EXPECT_NE(ModelKitTapRecords(1)[1], ModelKitTapRecords(1)[0]);
}

}  // namespace
}  // namespace tamrel::test
