/*
 * Tests the HiFi filter with scripted mask and score outputs. It checks gain shaping by masked
 * magnitude, the mean gain above bin 256, the raw score passing out, and features that cover 257
 * bins whatever the bins argument.
 */
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/aiec_filter_test_support.h"

namespace tamrel::test {
namespace {

class AiecFilter95mAmdfTest : public AiecFilterTestBase {
 protected:
  std::unique_ptr<RuvoAiecFilter> Loaded() {
    return MakeLoaded(&AiecFilter95mAmdf::Create,
                      WriteModel(Aiec95mAmdfContract(AiecContractMode::kTraced), 10));
  }
};

// A mask of (re, im) in every bin.
std::vector<float> UniformMask(float re, float im) {
  // Mask layout: 257 real parts followed by 257 imaginary parts.
  std::vector<float> mask(514, re);
  std::fill(mask.begin() + 257, mask.end(), im);
  return mask;
}

TEST_F(AiecFilter95mAmdfTest, GainsFollowTheMaskedRatioRaisedToItsDistanceFromOne) {
  spectra_.Fill(2, 300.0f, -400.0f);
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  struct Case {
    float mask_re;
    float mask_im;
    float gain;
  };
  // c = |mask| limited to 1; gain = c · c^((c − 1)²).
  const Case kCases[] = {
      {1.0f, 0.0f, 1.0f},
      {2.0f, 0.0f, 1.0f},
      {0.5f, 0.0f, 0.5f * powf(0.5f, 0.25f)},
      {0.0f, 0.5f, 0.5f * powf(0.5f, 0.25f)},
      {0.3f, -0.4f, 0.5f * powf(0.5f, 0.25f)},
      {0.1f, 0.0f, 0.1f * powf(0.1f, 0.81f)},
  };
  // Mask (0.3, -0.4) has magnitude 0.5, like (0.5, 0) and (0, 0.5), so all three give 0.5·0.5^0.25
  // ≈ 0.4204; mask 2 is capped to 1.
  std::vector<std::vector<float>> masks;
  for (const Case& c : kCases)
    masks.push_back(UniformMask(c.mask_re, c.mask_im));
  SetScriptedOutput(107, masks);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.mask_re << " " << c.mask_im);
    const AiecTestFrame frame = Run(filter.get(), 257);
    ASSERT_EQ(frame.result, 0);
    for (int k = 0; k < 257; ++k)
      ASSERT_NEAR(frame.gains[k], c.gain, 2e-6f) << k;
    // With bins 257, bin 257 keeps -1, showing that nothing is written at or above bins.
    EXPECT_EQ(frame.gains[257], -1.0f);
  }
  EXPECT_NEAR(0.5f * powf(0.5f, 0.25f), 0.4204f, 1e-4f);
}

TEST_F(AiecFilter95mAmdfTest, BinsAbove256TakeTheMeanOf192To255AndTheScorePassesOut) {
  spectra_.Fill(2, 50.0f, 50.0f);
  // Bins 192 to 255 alternate masks 1 and 0.5; bin 256 has 0.
  std::vector<float> mask = UniformMask(1.0f, 0.0f);
  // Bins 192 to 255 hold 32 gains of 1 and 32 of kHalf, so their mean is (1 + kHalf) / 2.
  for (int k = 192; k < 256; k += 2)
    mask[k] = 0.5f;
  mask[256] = 0.0f;
  SetScriptedOutput(107, {mask});
  // Raw scores pass out unchanged, even when negative or above 1, unlike the 105m filter's
  // scaling.
  SetScriptedOutput(72, {{0.37f}, {-2.0f}, {40.0f}});
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  const float kHalf = 0.5f * powf(0.5f, 0.25f);
  const float mean = (1.0f + kHalf) / 2.0f;
  const float kScores[] = {0.37f, -2.0f, 40.0f};
  for (float raw : kScores) {
    const AiecTestFrame frame = Run(filter.get(), 513);
    ASSERT_EQ(frame.result, 0);
    EXPECT_EQ(frame.score, raw);
    EXPECT_NEAR(frame.gains[255], 1.0f, 1e-6f);
    EXPECT_NEAR(frame.gains[254], kHalf, 1e-6f);
    // Bin 256 lies outside the averaged range 192 to 255, so its 0 does not affect the mean.
    EXPECT_EQ(frame.gains[256], 0.0f);
    for (int k = 257; k < 513; ++k)
      ASSERT_NEAR(frame.gains[k], mean, 1e-6f) << k;
  }
}

// Spectrum 1 is 64 + 0j, so its feature is (64²/4096 + 1e-12)^0.3 = (1 + 1e-12)^0.3; spectrum 0 is
// silent and gives (1e-12)^0.3.
TEST_F(AiecFilter95mAmdfTest, FeaturesCoverAll257BinsWhateverBins) {
  spectra_.Fill(1, 64.0f, 0.0f);
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  // Although bins is 100, all 257 feature columns are filled, unlike the 105m filter, which zeroes
  // them above bins.
  ASSERT_EQ(Run(filter.get(), 100).result, 0);
  const auto taps = ModelKitTapRecords(0);
  ASSERT_EQ(taps.size(), 1u);
  ASSERT_EQ(taps[0].size(), 4u * 257u);
  const float kOne = static_cast<float>(pow(1.0 + 1e-12, 0.3));
  const float kSilent = static_cast<float>(pow(1e-12, 0.3));
  for (int k = 0; k < 257; ++k) {
    ASSERT_EQ(taps[0][k], kSilent) << k;
    ASSERT_EQ(taps[0][257 + k], kOne) << k;
  }
}

}  // namespace
}  // namespace tamrel::test
