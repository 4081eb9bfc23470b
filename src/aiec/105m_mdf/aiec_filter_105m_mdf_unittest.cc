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
  std::unique_ptr<RuvoAiecFilter> Loaded(const ModelContract& contract) {
    return MakeLoaded(&AiecFilter105mMdf::Create, WriteModel(contract, 14));
  }
  std::unique_ptr<RuvoAiecFilter> Loaded() {
    return Loaded(Aiec105mContract(AiecContractMode::kTraced));
  }
};

// Value j of bottleneck band `band` in the traced contract.
float BandValue(int band, int j) {
  return static_cast<float>(1000 * (band + 1) + j);
}

TEST_F(AiecFilter105mTest, BandStepsCarryTheirOwnBandAndStateRow) {
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  ASSERT_EQ(Run(filter.get()).result, 0);
  ASSERT_EQ(Run(filter.get()).result, 0);

  // The collector the last stage got: row i is the step output of band i,
  // which joins band i of the bottleneck with row i of the band state. The
  // band state row is step i's new state of the frame before (the same
  // join), so in frame 2 its first 32 values are band i's again.
  const auto collectors = ModelKitTapRecords(64);
  ASSERT_EQ(collectors.size(), 2u);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(collectors[frame].size(), 128u * 9u);
    for (int band = 0; band < 9; ++band) {
      for (int j = 0; j < 128; ++j) {
        const float expected =
            j < 96 ? BandValue(band, j) : (frame == 0 ? 0.0f : BandValue(band, j - 96));
        ASSERT_EQ(collectors[frame][band * 128 + j], expected)
            << "frame " << frame << " band " << band << " value " << j;
      }
    }
  }
  // The bottleneck's producer ran once per frame: the band steps fed it.
  EXPECT_EQ(ModelKitTapRecords(0).size(), 2u);
  // Extraction order of one frame (the band steps log nothing).
  const std::vector<int> kFrameOrder = {18, 22, 26, 30, 34, 38, 43, 46, 59, 62,
                                        77, 86, 94, 102, 110, 118, 81};
  std::vector<int> two_frames = kFrameOrder;
  two_frames.insert(two_frames.end(), kFrameOrder.begin(), kFrameOrder.end());
  EXPECT_EQ(ModelKitComputeOrder(), two_frames);
}

TEST_F(AiecFilter105mTest, TheLastStageGetsTheSkipsAndCarriedStates) {
  spectra_.Fill(0, 64.0f, 0.0f);
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  ClearModelKitRecords();
  for (int frame = 0; frame < 3; ++frame)
    ASSERT_EQ(Run(filter.get()).result, 0);
  // Skips 22 … 46 are the first-stage states + 1 after the frame's
  // refresh: n + 1 in frame n (from 0); 59 is the features.
  struct Skip {
    int blob;
    size_t values;
  };
  const Skip kSkips[] = {{22, 65 * 4 * 4}, {30, 33 * 4 * 32}, {38, 17 * 4 * 64}, {46, 9 * 4 * 96}};
  for (const Skip& skip : kSkips) {
    const auto records = ModelKitTapRecords(skip.blob);
    ASSERT_EQ(records.size(), 3u) << skip.blob;
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(records[frame],
                std::vector<float>(skip.values, static_cast<float>(frame + 1)))
          << skip.blob << " frame " << frame;
    }
  }
  const auto features = ModelKitTapRecords(0);
  const auto skip59 = ModelKitTapRecords(59);
  ASSERT_EQ(skip59.size(), 3u);
  EXPECT_EQ(skip59[2], features[2]);
  // The last-stage state fed to blob 1 is refreshed from 77 (state + 1).
  const auto s1 = ModelKitTapRecords(1);
  ASSERT_EQ(s1.size(), 3u);
  for (int frame = 0; frame < 3; ++frame)
    EXPECT_EQ(s1[frame], std::vector<float>(96, static_cast<float>(frame)));
}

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
        const double expected = k < bins ? pow((re * re + im * im) / 4096.0 + 1e-12, 0.3) : 0.0;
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

TEST_F(AiecFilter105mTest, ShortOrMissingOutputsFailTheFrameAndKeepEarlierStates) {
  spectra_.Fill(2, 300.0f, 0.0f);
  ModelContract short_mask = Aiec105mContract(AiecContractMode::kTraced);
  ModelContract thin_bottleneck = short_mask;
  ModelContract short_step = short_mask;
  for (ModelKitOutput& output : short_mask.outputs) {
    if (output.blob == 118)
      output.shape.w = 512;
  }
  for (ModelKitOutput& output : thin_bottleneck.outputs) {
    if (output.blob == 62) {
      output.shape.c = 8;
      output.values.resize(96 * 8);
    }
  }
  // The step output joins a 96-value input with a state the test feeds
  // through blob 63: drop the join and copy the 96-value input instead.
  for (ModelKitOutput& output : short_step.outputs) {
    if (output.blob == 64) {
      output.kind = ModelKitOutputKind::kPassThrough;
      output.input = 62;
    }
  }
  struct Case {
    const char* what;
    ModelContract contract;
    bool last_stage_ran;  // the states before the score were refreshed
  };
  const Case kCases[] = {
      {"no score blob", WithoutOutput(Aiec105mContract(AiecContractMode::kTraced), 81), true},
      {"mask of 512", short_mask, true},
      {"bottleneck of 8 bands", thin_bottleneck, false},
      {"step output of 96", short_step, false},
  };
  int model = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RuvoAiecFilter> filter =
        MakeLoaded(&AiecFilter105mMdf::Create, WriteModel(c.contract, 14, std::to_string(model++)));
    ClearModelKitRecords();
    log_.Clear();
    for (int frame = 0; frame < 2; ++frame) {
      const AiecTestFrame out = Run(filter.get());
      EXPECT_EQ(out.result, -22);
      EXPECT_EQ(out.score, 0.0f);
      EXPECT_EQ(out.gains, std::vector<float>(513, 1.0f));
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, 12);
    EXPECT_EQ(lines[0].text, "aiec model inference error");
    // The last stage's states stay refreshed when it ran before the
    // failure: the state at blob 1 reached 1.
    const auto s1 = ModelKitTapRecords(1);
    if (c.last_stage_ran) {
      ASSERT_EQ(s1.size(), 2u);
      EXPECT_EQ(s1[1][0], 1.0f);
    } else {
      EXPECT_TRUE(s1.empty());
    }
  }
}

TEST_F(AiecFilter105mTest, AfterResetTheNextFrameIsTheFirstFrameAgain) {
  spectra_.Fill(2, 300.0f, 20.0f);
  spectra_.Fill(3, 10.0f, 0.0f);
  SetScriptedOutput(118, {std::vector<float>(513, 0.5f)});
  SetScriptedOutput(81, {{0.07f}});
  std::unique_ptr<RuvoAiecFilter> filter = Loaded();
  const AiecTestFrame first = Run(filter.get());
  Run(filter.get());
  Run(filter.get());
  filter->Reset();
  const AiecTestFrame again = Run(filter.get());
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.gains, first.gains);
  EXPECT_EQ(again.score, first.score);
  // What the carried states gave the last stage is frame 1's again.
  for (int blob : {1, 22, 30, 38, 46, 64}) {
    const auto records = ModelKitTapRecords(blob);
    ASSERT_EQ(records.size(), 4u) << blob;
    EXPECT_NE(records[2], records[0]) << blob;
    EXPECT_EQ(records[3], records[0]) << blob;
  }
}

}  // namespace
}  // namespace tamrel::test
