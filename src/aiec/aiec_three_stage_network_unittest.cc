// The three-stage band-loop network of the 513-bin and the 257-bin HiFi
// filters, through their Process on traced contracts.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"
#include "src/aiec/aiec_filter_test_support.h"

namespace tamrel::test {
namespace {

struct SkipTap {
  int blob;
  size_t values;  // of a first-stage state + 1
};

struct ThreeStageMember {
  const char* name;
  RuvoAiFilterCreator creator;
  std::function<ModelContract(AiecContractMode)> contract;
  int model_file_id;
  int bins;
  int bottleneck;
  int collector;  // the step output blob, fed the collector in the last stage
  SkipTap skips[4];
  int feature_skip;  // the skip that copies the features
  int state_tap;     // the first last-stage state
  size_t state_values;
  int mask;
  int score;
  std::vector<int> frame_order;  // extractions the contract logs
};

const std::vector<ThreeStageMember>& ThreeStageMembers() {
  static const std::vector<ThreeStageMember>* const members = new std::vector<ThreeStageMember>{
      {"105m",
       &AiecFilter105mMdf::Create,
       &Aiec105mContract,
       14,
       513,
       62,
       64,
       {{22, 65 * 4 * 4}, {30, 33 * 4 * 32}, {38, 17 * 4 * 64}, {46, 9 * 4 * 96}},
       59,
       1,
       96,
       118,
       81,
       {18, 22, 26, 30, 34, 38, 43, 46, 59, 62, 77, 86, 94, 102, 110, 118, 81}},
      {"95m amdf",
       &AiecFilter95mAmdf::Create,
       &Aiec95mAmdfContract,
       10,
       257,
       61,
       63,
       {{21, 65 * 4 * 4}, {29, 33 * 4 * 32}, {37, 17 * 4 * 64}, {45, 9 * 4 * 96}},
       58,
       6,
       9 * 4 * 192,
       107,
       72,
       {17, 21, 25, 29, 33, 37, 42, 45, 58, 61, 77, 85, 93, 101, 107, 72}},
  };
  return *members;
}

class AiecThreeStageTest : public AiecFilterTestBase {
 protected:
  std::unique_ptr<RuvoAiecFilter> Loaded(const ThreeStageMember& m, const ModelContract& contract,
                                         const std::string& folder) {
    return MakeLoaded(m.creator, WriteModel(contract, m.model_file_id, folder));
  }
};

// Value j of bottleneck band `band` in the traced contracts.
float BottleneckValue(int band, int j) {
  return static_cast<float>(1000 * (band + 1) + j);
}

TEST_F(AiecThreeStageTest, BandStepsCarryTheirOwnBandAndStateRow) {
  for (const ThreeStageMember& m : ThreeStageMembers()) {
    SCOPED_TRACE(m.name);
    std::unique_ptr<RuvoAiecFilter> filter =
        Loaded(m, m.contract(AiecContractMode::kTraced), m.name);
    ClearModelKitRecords();
    ASSERT_EQ(Run(filter.get()).result, 0);
    ASSERT_EQ(Run(filter.get()).result, 0);

    // Row i of the collector the last stage got is band step i's output:
    // band i of the bottleneck joined with row i of the band state. That
    // row is step i's new state of the frame before (the same join), so in
    // the second frame its first 32 values are band i's again.
    const auto collectors = ModelKitTapRecords(m.collector);
    ASSERT_EQ(collectors.size(), 2u);
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(collectors[frame].size(), 128u * 9u);
      for (int band = 0; band < 9; ++band) {
        for (int j = 0; j < 128; ++j) {
          const float expected = j < 96 ? BottleneckValue(band, j)
                                        : (frame == 0 ? 0.0f : BottleneckValue(band, j - 96));
          ASSERT_EQ(collectors[frame][band * 128 + j], expected)
              << "frame " << frame << " band " << band << " value " << j;
        }
      }
    }
    // The bottleneck's producer (which taps the features) ran once per
    // frame: the band steps fed its blob instead.
    EXPECT_EQ(ModelKitTapRecords(0).size(), 2u);
    std::vector<int> two_frames = m.frame_order;
    two_frames.insert(two_frames.end(), m.frame_order.begin(), m.frame_order.end());
    EXPECT_EQ(ModelKitComputeOrder(), two_frames);
  }
}

TEST_F(AiecThreeStageTest, TheLastStageGetsTheSkipsAndCarriedStates) {
  spectra_.Fill(0, 64.0f, 0.0f);
  for (const ThreeStageMember& m : ThreeStageMembers()) {
    SCOPED_TRACE(m.name);
    std::unique_ptr<RuvoAiecFilter> filter =
        Loaded(m, m.contract(AiecContractMode::kTraced), m.name);
    ClearModelKitRecords();
    for (int frame = 0; frame < 3; ++frame)
      ASSERT_EQ(Run(filter.get()).result, 0);
    // Skips are the first-stage states + 1, taken after the frame's refresh
    // of those states: n + 1 in frame n (from 0).
    for (const SkipTap& skip : m.skips) {
      const auto records = ModelKitTapRecords(skip.blob);
      ASSERT_EQ(records.size(), 3u) << skip.blob;
      for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(records[frame], std::vector<float>(skip.values, static_cast<float>(frame + 1)))
            << skip.blob << " frame " << frame;
      }
    }
    const auto features = ModelKitTapRecords(0);
    const auto copied = ModelKitTapRecords(m.feature_skip);
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[2], features[2]);
    EXPECT_EQ(copied[2].size(), 4u * static_cast<size_t>(m.bins));
    // A last-stage state is fed what the frame before refreshed (state + 1).
    const auto state = ModelKitTapRecords(m.state_tap);
    ASSERT_EQ(state.size(), 3u);
    for (int frame = 0; frame < 3; ++frame)
      EXPECT_EQ(state[frame], std::vector<float>(m.state_values, static_cast<float>(frame)));
  }
}

TEST_F(AiecThreeStageTest, ShortOrMissingOutputsFailTheFrameAndKeepEarlierStates) {
  spectra_.Fill(2, 300.0f, 0.0f);
  int folder = 0;
  for (const ThreeStageMember& m : ThreeStageMembers()) {
    SCOPED_TRACE(m.name);
    const ModelContract traced = m.contract(AiecContractMode::kTraced);
    ModelContract short_mask = traced;
    ModelContract thin_bottleneck = traced;
    ModelContract short_step = traced;
    for (ModelKitOutput& output : short_mask.outputs) {
      if (output.blob == m.mask)
        output.shape.w -= 1;
    }
    for (ModelKitOutput& output : thin_bottleneck.outputs) {
      if (output.blob == m.bottleneck) {
        output.shape.c = 8;
        output.values.resize(96 * 8);
      }
    }
    // A step output of the 96 fed bottleneck values alone.
    for (ModelKitOutput& output : short_step.outputs) {
      if (output.blob == m.collector) {
        output.kind = ModelKitOutputKind::kPassThrough;
        output.input = m.bottleneck;
      }
    }
    struct Case {
      const char* what;
      ModelContract contract;
      bool last_stage_ran;  // its states were refreshed before the failure
    };
    const Case kCases[] = {
        {"no score blob", WithoutOutput(traced, m.score), true},
        {"mask one value short", short_mask, true},
        {"bottleneck of 8 bands", thin_bottleneck, false},
        {"step output of 96", short_step, false},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.what);
      std::unique_ptr<RuvoAiecFilter> filter =
          Loaded(m, c.contract, std::to_string(folder++));
      ClearModelKitRecords();
      log_.Clear();
      for (int frame = 0; frame < 2; ++frame) {
        const AiecTestFrame out = Run(filter.get());
        EXPECT_EQ(out.result, -22);
        EXPECT_EQ(out.score, 0.0f);
        for (int k = 0; k < kAiecTestBins; ++k)
          ASSERT_EQ(out.gains[k], k < m.bins ? 1.0f : -1.0f) << k;
      }
      const auto lines = Lines();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].code, 12);
      EXPECT_EQ(lines[0].text, "aiec model inference error");
      const auto state = ModelKitTapRecords(m.state_tap);
      if (c.last_stage_ran) {
        ASSERT_EQ(state.size(), 2u);
        EXPECT_EQ(state[1][0], 1.0f);
      } else {
        EXPECT_TRUE(state.empty());
      }
    }
  }
}

TEST_F(AiecThreeStageTest, AfterResetTheNextFrameIsTheFirstFrameAgain) {
  spectra_.Fill(2, 300.0f, 20.0f);
  spectra_.Fill(3, 10.0f, 0.0f);
  for (const ThreeStageMember& m : ThreeStageMembers()) {
    SCOPED_TRACE(m.name);
    std::unique_ptr<RuvoAiecFilter> filter =
        Loaded(m, m.contract(AiecContractMode::kTraced), m.name);
    ClearModelKitRecords();
    SetScriptedOutput(m.mask, {std::vector<float>(m.bins == 513 ? 513 : 514, 0.5f)});
    SetScriptedOutput(m.score, {{0.07f}});
    const AiecTestFrame first = Run(filter.get());
    Run(filter.get());
    Run(filter.get());
    filter->Reset();
    const AiecTestFrame again = Run(filter.get());
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.gains, first.gains);
    EXPECT_EQ(again.score, first.score);
    // What the carried states gave the last stage is the first frame's.
    std::vector<int> state_taps = {m.state_tap, m.collector};
    for (const SkipTap& skip : m.skips)
      state_taps.push_back(skip.blob);
    for (int blob : state_taps) {
      const auto records = ModelKitTapRecords(blob);
      ASSERT_EQ(records.size(), 4u) << blob;
      EXPECT_NE(records[2], records[0]) << blob;
      EXPECT_EQ(records[3], records[0]) << blob;
    }
  }
}

}  // namespace
}  // namespace tamrel::test
