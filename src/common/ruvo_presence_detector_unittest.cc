/*
 * Drives the presence detector with constant and hand-built blocks and checks the gate, the
 * per-block decision, the active and quiet runs, the latch and reset. A fixture leaves a detector
 * one active block short of latching, so two tests differ only in how many quiet blocks follow.
 * The gate test holds the detector, under both settings of RuvoCpu_SetBaselineOnly, to a literal
 * reading of the gate's rule.
 */
#include "src/common/ruvo_presence_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_cpu.h"
#include "testing/dsp/ruvo_allocations.h"

namespace {

std::vector<float> PresenceBlock(int n, float value) {
  return std::vector<float>(static_cast<size_t>(n), value);
}

int PresenceProcess(RuvoPresenceDetector* detector, const std::vector<float>& block) {
  return RuvoPresenceDetector_Process(detector, block.data(), static_cast<int>(block.size()));
}

TEST(RuvoPresenceDetectorTest, SilenceAndLoneSpikesKeepTheGateClosed) {
  RuvoPresenceDetector* detector = RuvoPresenceDetector_Create();
  ASSERT_NE(detector, nullptr);
  // A spike of 5000 in a block whose mean level stays below 200.
  std::vector<float> spike = PresenceBlock(160, 0.0f);
  spike[80] = 5000.0f;
  // Each round feeds an all-zero block (largest 0) and the spike (largest 5000, but mean 5000 /
  // 160 = 31, so quiet). It also feeds an empty block, for which n = 0 leaves the block quiet.
  // None of these opens the gate.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(PresenceProcess(detector, PresenceBlock(160, 0.0f)), 0);
    EXPECT_EQ(PresenceProcess(detector, spike), 0);
    EXPECT_EQ(RuvoPresenceDetector_Process(detector, spike.data(), 0), 0);
  }
  EXPECT_EQ(detector->gate, 0);
  // The slow envelope still holds its start value, since a closed gate returns before the
  // envelopes move.
  EXPECT_EQ(detector->slow_envelope, 3276.7f);
  EXPECT_EQ(detector->active_run, 0);
  RuvoPresenceDetector_Free(detector);
  EXPECT_EQ(RuvoPresenceDetector_Process(nullptr, spike.data(), 160), 0);
  RuvoPresenceDetector_Free(nullptr);
  RuvoPresenceDetector_Reset(nullptr);
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoPresenceDetector* made = RuvoPresenceDetector_Create();
    RuvoPresenceDetector_Free(made);
    return made != nullptr;
  });
}

TEST(RuvoPresenceDetectorTest, LatchesOnTheSixthActiveBlockAndStays) {
  RuvoPresenceDetector* detector = RuvoPresenceDetector_Create();
  ASSERT_NE(detector, nullptr);
  // 10000 in every sample opens the gate on the first call, and with largest ≥ 450 and mean ≥ 200
  // each block is active once more than floor(2·160/3) = 106 samples are on.
  const std::vector<float> loud = PresenceBlock(160, 10000.0f);
  for (int call = 1; call <= 5; ++call) {
    EXPECT_EQ(PresenceProcess(detector, loud), 0) << call;
    EXPECT_EQ(detector->gate, 1);
    EXPECT_EQ(detector->active_run, call);
    EXPECT_EQ(detector->block_decision, 1);
    EXPECT_EQ(detector->block_maximum, 10000.0f);
    // The peak envelope stays above twice the slowly rising floor.
    EXPECT_GT(detector->peak_envelope, 2.0f * detector->floor + 104.8544f);
  }
  EXPECT_EQ(PresenceProcess(detector, loud), 1);
  EXPECT_EQ(detector->latched, 1);
  for (int call = 0; call < 50; ++call) {
    // Process never clears the latch, so silent and empty blocks still return 1; only reset clears
    // it.
    EXPECT_EQ(PresenceProcess(detector, PresenceBlock(160, 0.0f)), 1);
    EXPECT_EQ(RuvoPresenceDetector_Process(detector, loud.data(), 0), 1);
  }
  RuvoPresenceDetector_Free(detector);
}

// Short bursts between long blocks of a steady level. A steady block holds
// the peak envelope above the floor for less than two thirds of its samples
// after a burst, and not at all after another steady block, so it counts as
// quiet; each burst counts as active.
class RuvoPresenceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detector_ = RuvoPresenceDetector_Create();
    ASSERT_NE(detector_, nullptr);
    for (int i = 0; i < 4; ++i)
      Steady();
    ASSERT_EQ(detector_->gate, 1);
    // Five active blocks, each followed by one quiet block.
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(Burst(), 0);
      // Each burst sets quiet_run to 0. The steady block after it then only raises quiet_run to 1,
      // below the clearing limit of 2, so active_run survives.
      EXPECT_EQ(Steady(), 0);
      EXPECT_EQ(detector_->active_run, i);
    }
  }
  void TearDown() override { RuvoPresenceDetector_Free(detector_); }

  int Burst() {
    const int32_t before = detector_->active_run;
    const int result = PresenceProcess(detector_, PresenceBlock(160, 2400.0f));
    EXPECT_EQ(detector_->active_run, before + 1) << "the burst was not active";
    return result;
  }
  int Steady() {
    const int result = PresenceProcess(detector_, PresenceBlock(1920, 1000.0f));
    EXPECT_EQ(detector_->block_decision, 0) << "the steady block was not quiet";
    return result;
  }

  RuvoPresenceDetector* detector_ = nullptr;
};

TEST_F(RuvoPresenceRunTest, TwoQuietBlocksKeepTheActiveRun) {
  // This second quiet block in a row finds quiet_run at 1, below 2, so the run survives and the
  // next burst makes it 6, which latches.
  Steady();
  EXPECT_EQ(detector_->active_run, 5);
  EXPECT_EQ(Burst(), 1);
  EXPECT_EQ(detector_->latched, 1);
}

TEST_F(RuvoPresenceRunTest, TheThirdQuietBlockClearsTheActiveRun) {
  // The third quiet block in a row finds quiet_run at 2 and clears the active run before counting
  // itself.
  Steady();
  Steady();
  EXPECT_EQ(detector_->active_run, 0);
  EXPECT_EQ(Burst(), 0);
  EXPECT_EQ(detector_->active_run, 1);
}

// The gate's rule read literally: the largest truncated sample and the mean
// of a sum truncated after every single-precision addition.
bool GateOpensOn(const std::vector<float>& block) {
  float largest = 0.0f;
  int32_t sum = 0;
  for (float x : block) {
    largest = std::max(largest, std::trunc(x));
    // Each addition rounds to single precision and the cast truncates, so fractions are lost at
    // every step and, past 2^24, the sum can fall short.
    sum = static_cast<int32_t>(static_cast<float>(sum) + std::fabs(x));
  }
  return largest >= 1000.0f && sum / static_cast<int32_t>(block.size()) >= 200;
}

// Whole-number blocks take an exact sum; blocks with fractions, or whose sum
// passes single precision's whole numbers, keep the truncating one.
TEST(RuvoPresenceDetectorTest, TheGateOpensOnTheTruncatedRunningSum) {
  struct Case {
    const char* name;
    std::vector<float> block;
    bool opens;
  };
  const auto block = [](int n, float first, float rest, float last) {
    std::vector<float> b(static_cast<size_t>(n), rest);
    b.front() = first;
    b.back() = last;
    return b;
  };
  // Over 26 million in all, past 2^24, with a fraction at index 1 so the exact path is refused;
  // the expectation comes from the reference.
  std::vector<float> huge(1 << 17, 201.0f);
  huge[0] = 1000.0f;
  huge[1] = 0.5f;
  // 2^17 samples of 257 sum past 2^24 in whole numbers, so the exact path refuses this block by
  // size alone.
  std::vector<float> huge_whole(1 << 17, 257.0f);
  huge_whole[0] = 1000.0f;
  // In the first two cases, 1000 + 158·195 + 190 = 32000 gives mean 200, and 31999 gives 199. In
  // the fractions case each 194.99 adds only 194 after truncation, so 1000 + 159·194 = 31846 gives
  // 199, where the exact mean would be 200.
  const Case kCases[] = {
      {"whole, mean exactly 200", block(160, 1000.0f, -195.0f, 190.0f), true},
      {"whole, one short", block(160, 1000.0f, 195.0f, -189.0f), false},
      {"fractions truncated away", block(160, 1000.0f, 194.99f, 194.99f), false},
      {"largest truncated below 1000", block(160, 999.9f, 300.0f, 300.0f), false},
      {"largest exactly 1000", block(160, 1000.0f, 300.0f, 300.0f), true},
      {"past 2^24 with a fraction", huge, GateOpensOn(huge)},
      {"past 2^24 in whole numbers", huge_whole, GateOpensOn(huge_whole)},
  };
  // Every case runs with RuvoCpu_SetBaselineOnly at 1 and then at 0, so both settings must meet
  // the same expectations; the call after the loop leaves it at 0.
  for (int baseline : {1, 0}) {
    RuvoCpu_SetBaselineOnly(baseline);
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.name << (baseline ? ", baseline" : ""));
      EXPECT_EQ(GateOpensOn(c.block), c.opens);
      RuvoPresenceDetector* detector = RuvoPresenceDetector_Create();
      ASSERT_NE(detector, nullptr);
      PresenceProcess(detector, c.block);
      EXPECT_EQ(detector->gate, c.opens ? 1 : 0);
      RuvoPresenceDetector_Free(detector);
    }
  }
  RuvoCpu_SetBaselineOnly(0);
}

TEST(RuvoPresenceDetectorTest, ResetRestoresTheStartStateButKeepsTheDecision) {
  RuvoPresenceDetector* detector = RuvoPresenceDetector_Create();
  ASSERT_NE(detector, nullptr);
  const std::vector<float> loud = PresenceBlock(160, 10000.0f);
  for (int i = 0; i < 8; ++i)
    PresenceProcess(detector, loud);
  ASSERT_EQ(detector->latched, 1);
  ASSERT_EQ(detector->state, 1);
  RuvoPresenceDetector_Reset(detector);
  EXPECT_EQ(detector->peak_release, 0.999f);
  EXPECT_EQ(detector->slow_release, 0.996101f);
  EXPECT_EQ(detector->floor_rise, 0.999908f);
  EXPECT_EQ(detector->on_factor, 2.0f);
  EXPECT_EQ(detector->off_factor, 1.414f);
  EXPECT_EQ(detector->offset, 104.8544f);
  EXPECT_EQ(detector->peak_envelope, 0.0f);
  EXPECT_EQ(detector->slow_envelope, 3276.7f);
  EXPECT_EQ(detector->floor, 3276.7f);
  EXPECT_EQ(detector->state, 1);
  EXPECT_EQ(detector->block_decision, 0);
  EXPECT_EQ(detector->gate, 0);
  EXPECT_EQ(detector->latched, 0);
  EXPECT_EQ(detector->active_run, 0);
  EXPECT_EQ(detector->quiet_run, 0);
  // With the gate closed again, a silent block returns 0 although state is still 1.
  EXPECT_EQ(PresenceProcess(detector, PresenceBlock(160, 0.0f)), 0);
  RuvoPresenceDetector_Free(detector);
}

}  // namespace
