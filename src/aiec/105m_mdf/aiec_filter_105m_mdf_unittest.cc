/*
 * Tests the 105m filter against a scripted model. One test checks the feature row the network
 * receives. The other scripts the mask and score outputs and checks the gains and score that
 * Process derives from them.
 */
#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"

#include <math.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/aiec_filter_test_support.h"

namespace tamrel::test {
namespace {

class AiecFilter105mTest : public AiecFilterTestBase {
 protected:
  // Builds a filter loaded from a model file written for the given contract.
  std::unique_ptr<RuvoAiecFilter> Loaded(const ModelContract& contract) {
    return MakeLoaded(&AiecFilter105mMdf::Create, WriteModel(contract, 14));
  }
  std::unique_ptr<RuvoAiecFilter> Loaded() {
    return Loaded(Aiec105mContract(AiecContractMode::kTraced));
  }
};

TEST_F(AiecFilter105mTest, FeaturesAreCompressedPowersBelowBins) {
  // Bin k of spectrum s: re = 8·(s + 1)·(k % 5), im = k % 3.
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < kAiecTestBins; ++k) {
      spectra_.re[s][k] = 8.0f * static_cast<float>((s + 1) * (k % 5));
      spectra_.im[s][k] = static_cast<float>(k % 3);
    }
  }
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  // The same filter runs first at 513 bins and then at 200, so the second pass shows that features
  // above bins are zeroed rather than left over from the full frame.
  for (int bins : {513, 200}) {
    SCOPED_TRACE(bins);
    ClearModelKitRecords();
    ASSERT_EQ(Run(filter.get(), bins).result, 0);
    const auto taps = ModelKitTapRecords(0);
    ASSERT_EQ(taps.size(), 1u);
    ASSERT_EQ(taps[0].size(), 4u * 513u);
    for (int s = 0; s < 4; ++s) {
      for (int k = 0; k < 513; ++k) {
        const double re = spectra_.re[s][k];
        const double im = spectra_.im[s][k];
        // The expected feature is (|X|² / 4096 + 1e-12)^0.3 below bins and 0 above. For example,
        // spectrum 0 bin 1 has re 8 and im 1, so power 65 gives (65/4096 + 1e-12)^0.3.
        const double expected = k < bins ? pow((re * re + im * im) / 4096.0 + 1e-12, 0.3) : 0.0;
        // The four spectra sit one after another in the row, 513 values each.
        ASSERT_NEAR(taps[0][s * 513 + k], expected, 1e-6 * (1.0 + expected))
            << "spectrum " << s << " bin " << k;
      }
    }
    // A silent bin: 1e-12 to the power 0.3.
    EXPECT_NEAR(taps[0][0], 0.000251189, 1e-9);
  }
}

TEST_F(AiecFilter105mTest, GainsFollowTheMaskUpToOneAndScoresAreScaledAndLimited) {
  spectra_.Fill(2, 300.0f, -400.0f);
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  struct Case {
    float mask;
    float raw_score;
    float gain;
    float score;
    int bins;
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Row by row: mask 2 caps the gain at 1 and raw -0.3 gives score 0; mask 0.5 with raw 0.05 gives
  // gain 0.5 and score 0.5; mask -0.5 gives 0.5 while raw 0.2 scales to 2 and is limited to 1; a
  // NaN raw score gives 0; with 100 bins, bins 100 and above keep gain 1.
  const Case kCases[] = {
      {2.0f, -0.3f, 1.0f, 0.0f, 513}, {0.5f, 0.05f, 0.5f, 0.5f, 513},
      {-0.5f, 0.2f, 0.5f, 1.0f, 513}, {0.0f, kNaN, 0.0f, 0.0f, 513},
      {0.25f, 0.1f, 0.25f, 1.0f, 100},
  };
  std::vector<std::vector<float>> masks, scores;
  for (const Case& c : kCases) {
    masks.push_back(std::vector<float>(513, c.mask));
    scores.push_back({c.raw_score});
  }
  // Blob 118 is the layout's mask output and blob 81 its score output; each run takes the next
  // scripted entry in case order.
  SetScriptedOutput(118, masks);
  SetScriptedOutput(81, scores);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " score " << c.raw_score);
    const AiecTestFrame frame = Run(filter.get(), c.bins);
    ASSERT_EQ(frame.result, 0);
    EXPECT_FLOAT_EQ(frame.score, c.score);
    for (int k = 0; k < 513; ++k)
      ASSERT_NEAR(frame.gains[k], k < c.bins ? c.gain : 1.0f, 1e-6f) << k;
  }
}

}  // namespace
}  // namespace tamrel::test
