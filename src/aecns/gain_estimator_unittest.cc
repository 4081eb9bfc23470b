#include "src/aecns/gain_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/gain_estimator_internal.h"
#include "testing/dsp/float_bits.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/test_signals.h"

namespace {

TEST(RuvoGainEstimatorTest, LsaTableIsHalfTheExponentialIntegralExponentiated) {
  for (int i = 1; i <= 511; ++i) {
    // E1(x) = −Ei(−x).
    const double expected = std::exp(0.5 * -std::expint(-i / 100.0));
    EXPECT_NEAR(kRuvoLsaGainTable[i - 1], expected, expected * 1e-6) << i;
  }
  EXPECT_EQ(kRuvoLsaGainTable[511], 1.0f);
}

// One band through a per-bin estimator of two bins (the second bin a copy),
// so that every step can be followed by hand.
struct GainByHand {
  GainByHand() : estimator(RuvoGainEstimator_Create(16000, 2, 0)) {}
  ~GainByHand() { RuvoGainEstimator_Free(estimator); }
  float Run(float x, float y, float* interference_gain = nullptr) {
    const float signal[2] = {x, x};
    const float estimate[2] = {y, y};
    float gain_min[2] = {-1.0f, -1.0f};
    float gain_interference[2] = {-1.0f, -1.0f};
    RuvoGainEstimator_Process(estimator, signal, estimate, estimate, gain_min,
                              interference_gain ? gain_interference : nullptr);
    if (interference_gain)
      *interference_gain = gain_interference[0];
    return gain_min[0];
  }
  RuvoGainEstimator* estimator;
};

TEST(RuvoGainEstimatorTest, GainPathFollowedByHand) {
  // First frame, X = Y: γ = 1, w = 0, ξ = 0 → 1e-5, Ξ = 8e-6: weights 0.1,
  // absence 0.99 → presence 0.001; the gain sits just above each floor, and
  // gain_min is the interference path's −70 dB one.
  {
    GainByHand hand;
    ASSERT_NE(hand.estimator, nullptr);
    float interference = 0.0f;
    const float gain = hand.Run(4.0f, 4.0f, &interference);
    EXPECT_FLOAT_EQ(hand.estimator->interference.prior_snr[0], 0.8f * 1e-5f);
    EXPECT_NEAR(hand.estimator->interference.absence[0], 0.95f * 0.99f, 1e-6f);
    const float floor = 0.00031622777f;
    // ν = 1e-5/(1 + 1e-5) < 0.01 reads T[1]; p = 0.001, and the mix lies
    // below the floor, which holds.
    const float lsa = (1e-5f / (1.0f + 1e-5f)) * kRuvoLsaGainTable[0];
    EXPECT_LT(floor + 0.001f * (lsa - floor), floor);
    EXPECT_EQ(interference, floor);
    EXPECT_EQ(gain, interference);
    EXPECT_NEAR(hand.estimator->interference.clean_power[0], interference * interference * 4.0f,
                1e-12f);
  }
  // X = Y = 0: m = 1e-10, γ = 1, nothing divides by zero.
  {
    GainByHand hand;
    float interference = 0.0f;
    const float gain = hand.Run(0.0f, 0.0f, &interference);
    EXPECT_TRUE(std::isfinite(gain));
    EXPECT_EQ(interference, 0.00031622777f);
    EXPECT_EQ(hand.estimator->interference.clean_power[0], 0.0f);
  }
  // A strong signal: ν above 5.12 reads T[512] = 1, so the gain is the
  // presence-weighted ξ/(1 + ξ).
  {
    GainByHand hand;
    for (int i = 0; i < 20; ++i)
      hand.Run(1e6f, 1.0f);
    float interference = 0.0f;
    hand.Run(1e6f, 1.0f, &interference);
    EXPECT_GT(interference, 0.99f);
    EXPECT_LE(interference, 1.0f);
  }
  // Without gain_interference only gain_min is written.
  {
    GainByHand hand;
    const float signal[2] = {1.0f, 1.0f};
    float gain_min[2] = {-1.0f, -1.0f};
    RuvoGainEstimator_Process(hand.estimator, signal, signal, signal, gain_min, nullptr);
    EXPECT_GE(gain_min[0], 0.0f);
  }
}

TEST(RuvoGainEstimatorTest, FloorLevelsSelectTheNoiseFloor) {
  RuvoGainEstimator* estimator = RuvoGainEstimator_Create(16000, 257, 1);
  ASSERT_NE(estimator, nullptr);
  EXPECT_EQ(estimator->noise_floor, 0.1f);
  EXPECT_EQ(estimator->num_bands, 24);
  struct Case {
    int level;
    float floor;
  };
  const Case kCases[] = {{0, 0.25118864f}, {1, 0.14125374f}, {2, 0.14125374f},
                         {3, 0.00031622777f}, {4, 0.00031622777f}, {5, 0.00031622777f},
                         {6, 0.00031622777f}, {-1, 0.1f}, {0, 0.25118864f}, {6, 0.25118864f},
                         {7, 0.1f}, {100, 0.1f}};
  for (const Case& c : kCases) {
    RuvoGainEstimator_SetFloorLevel(estimator, c.level);
    EXPECT_EQ(estimator->noise_floor, c.floor) << c.level;
    // Reset keeps it.
    RuvoGainEstimator_Reset(estimator);
    EXPECT_EQ(estimator->noise_floor, c.floor) << c.level;
  }
  RuvoGainEstimator_Free(estimator);
  RuvoGainEstimator_SetFloorLevel(nullptr, 1);
}

// Per-bin frames of `bins` bins: strong speech-like content in bands 17 … 19
// and weaker content above, with a weak estimate everywhere.
std::vector<float> LimitedGains(int bins, float level_db, bool limit, std::vector<float>* noise_gains) {
  RuvoGainEstimator* estimator = RuvoGainEstimator_Create(16000, bins, 0);
  EXPECT_NE(estimator, nullptr);
  RuvoGainEstimator_SetHighBandLimit(estimator, limit ? 1 : 0);
  std::vector<float> signal(static_cast<size_t>(bins), 1.0f);
  for (int k = 0; k < bins; ++k)
    signal[static_cast<size_t>(k)] = k >= 17 && k <= 19 ? 30.0f : 300.0f;
  const std::vector<float> estimate(static_cast<size_t>(bins), 1.0f);
  std::vector<float> gain_min(static_cast<size_t>(bins));
  std::vector<float> gain_interference(static_cast<size_t>(bins));
  for (int i = 0; i < 10; ++i) {
    RuvoGainEstimator_SetLevel(estimator, level_db);
    RuvoGainEstimator_Process(estimator, signal.data(), estimate.data(), estimate.data(),
                              gain_min.data(), gain_interference.data());
  }
  if (noise_gains)
    *noise_gains = gain_min;
  RuvoGainEstimator_Free(estimator);
  return gain_interference;
}

TEST(RuvoGainEstimatorTest, HighBandLimitHoldsBandsFromTwentyToTheMiddle) {
  const std::vector<float> free_gains = LimitedGains(40, -1.0f, false, nullptr);
  const std::vector<float> limited = LimitedGains(40, -1.0f, true, nullptr);
  // With level −1 dB, d = 1 and the limit is the mean gain of bands 17 … 19.
  const float mean = (limited[17] + limited[18] + limited[19]) / 3.0f;
  for (int k = 0; k < 40; ++k) {
    if (k < 20) {
      EXPECT_EQ(limited[static_cast<size_t>(k)], free_gains[static_cast<size_t>(k)]) << k;
    } else {
      EXPECT_GT(free_gains[static_cast<size_t>(k)], mean) << k;
      EXPECT_FLOAT_EQ(limited[static_cast<size_t>(k)], mean) << k;
    }
  }
  // A high level weights the limit by the presence of bands 17 … 19, which
  // can only lower it.
  const std::vector<float> weighted = LimitedGains(40, 30.0f, true, nullptr);
  EXPECT_LE(weighted[30], limited[30]);

  // With 20 bands nothing is lowered.
  EXPECT_EQ(LimitedGains(20, -1.0f, true, nullptr), LimitedGains(20, -1.0f, false, nullptr));
}

TEST(RuvoGainEstimatorTest, FewerThanThreeOpenBandsCloseEverything) {
  RuvoGainEstimator* estimator = RuvoGainEstimator_Create(16000, 12, 0);
  ASSERT_NE(estimator, nullptr);
  RuvoGainEstimator_SetHighBandLimit(estimator, 1);
  // Two loud bins over a weak estimate, the rest at the estimate.
  std::vector<float> signal(12, 1.0f);
  signal[3] = signal[7] = 1e4f;
  const std::vector<float> estimate(12, 1.0f);
  std::vector<float> gain_min(12), gain_interference(12);
  for (int i = 0; i < 5; ++i) {
    RuvoGainEstimator_Process(estimator, signal.data(), estimate.data(), estimate.data(),
                              gain_min.data(), gain_interference.data());
  }
  for (float g : gain_interference)
    EXPECT_EQ(g, 0.00031622777f);
  // A third loud bin keeps them open.
  signal[9] = 1e4f;
  for (int i = 0; i < 5; ++i) {
    RuvoGainEstimator_Process(estimator, signal.data(), estimate.data(), estimate.data(),
                              gain_min.data(), gain_interference.data());
  }
  EXPECT_GT(gain_interference[3], 0.9f);
  EXPECT_GT(gain_interference[9], 0.9f);
  RuvoGainEstimator_Free(estimator);
}

// Per-bin noise-path gains (no interference) of frames of 257 bins whose
// noise estimate is 100 in every bin.
class GainNoiseRun {
 public:
  GainNoiseRun() : estimator_(RuvoGainEstimator_Create(16000, 257, 0)) {
    EXPECT_NE(estimator_, nullptr);
    RuvoGainEstimator_SetFloorLevel(estimator_, -1);  // −20 dB
  }
  ~GainNoiseRun() { RuvoGainEstimator_Free(estimator_); }
  const std::vector<float>& Frame(const std::vector<float>& signal) {
    RuvoGainEstimator_Process(estimator_, signal.data(), no_interference_.data(), estimate_.data(),
                              gains_.data(), nullptr);
    return gains_;
  }

 private:
  RuvoGainEstimator* estimator_;
  const std::vector<float> no_interference_ = std::vector<float>(257, 0.0f);
  const std::vector<float> estimate_ = std::vector<float>(257, 100.0f);
  std::vector<float> gains_ = std::vector<float>(257);
};

TEST(RuvoGainEstimatorTest, NoiseGoesToTheFloorAndAToneStays) {
  // Noise whose estimate is its power is held at the floor; a tone 20 dB
  // above it opens its bin within a few frames and the others stay shut.
  GainNoiseRun run;
  std::vector<float> signal(257, 100.0f);
  for (int frame = 0; frame < 20; ++frame)
    run.Frame(signal);
  for (float g : run.Frame(signal))
    ASSERT_EQ(g, 0.1f);
  signal[64] = 100.0f * 100.0f;
  for (int frame = 0; frame < 3; ++frame)
    run.Frame(signal);
  const std::vector<float>& gains = run.Frame(signal);
  EXPECT_GT(gains[64], 0.95f);
  for (int k = 0; k < 257; ++k) {
    if (k != 64) {
      ASSERT_EQ(gains[static_cast<size_t>(k)], 0.1f) << k;
    }
  }
}

TEST(RuvoGainEstimatorTest, PeriodogramNoiseStaysLowAndAToneStays) {
  // A real periodogram fluctuates (exponential bins): the decision-directed
  // estimate lets part of it through, but the mean gain stays low.
  GainNoiseRun run;
  tamrel::test::SignalRandom random(105);
  std::vector<float> signal(257);
  double mean = 0.0;
  for (int frame = 0; frame < 60; ++frame) {
    for (float& p : signal)
      p = static_cast<float>(-100.0 * std::log(1.0 - random.Uniform()));
    if (frame >= 40)
      signal[64] = 100.0f * 100.0f;
    const std::vector<float>& gains = run.Frame(signal);
    if (frame >= 10 && frame < 40) {
      for (float g : gains)
        mean += g;
    }
    if (frame >= 45) {
      EXPECT_GT(gains[64], 0.95f) << frame;
    }
  }
  EXPECT_LT(mean / (30 * 257), 0.35);
}

// The per-band work four bands at a time gives the bits of one band at a
// time: outputs and state, frame after frame, over powers from 1e-6 to 1e8
// with zeros, estimates above and below the signal, the high-band limit and
// its level, and band counts with and without a remainder of bands.
TEST(RuvoGainEstimatorTest, FourBandFormHasTheBitsOfTheOneBandForm) {
  struct Case {
    int bins;
    int banded;
  };
  const Case kCases[] = {{257, 0}, {129, 0}, {7, 0}, {22, 0}, {513, 0}, {257, 1}};
  for (const Case& c : kCases) {
    RuvoGainEstimator* one = RuvoGainEstimator_Create(16000, c.bins, c.banded);
    RuvoGainEstimator* four = RuvoGainEstimator_Create(16000, c.bins, c.banded);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(four, nullptr);
    for (RuvoGainEstimator* e : {one, four}) {
      RuvoGainEstimator_SetHighBandLimit(e, 1);
      RuvoGainEstimator_SetFloorLevel(e, 1);
    }
    tamrel::test::SignalRandom random(static_cast<uint64_t>(c.bins + c.banded));
    const size_t n = static_cast<size_t>(c.bins);
    std::vector<float> signal(n), interference(n), noise(n);
    std::vector<float> min_one(n), min_four(n), interference_one(n), interference_four(n);
    for (int frame = 0; frame < 80; ++frame) {
      const double scale = std::pow(10.0, -6.0 + 14.0 * random.Uniform());
      for (size_t k = 0; k < n; ++k) {
        signal[k] = static_cast<float>(-scale * std::log(1.0 - random.Uniform()));
        interference[k] = static_cast<float>(scale * 2.0 * random.Uniform());
        noise[k] = static_cast<float>(scale * 0.5 * random.Uniform());
      }
      signal[static_cast<size_t>(frame) % n] = 0.0f;
      noise[static_cast<size_t>(frame * 3) % n] = 0.0f;
      if (frame % 7 == 0)
        std::fill(interference.begin(), interference.end(), 0.0f);
      const float level = static_cast<float>(frame % 5) * 10.0f - 1.0f;
      RuvoGainEstimator_SetLevel(one, level);
      RuvoGainEstimator_SetLevel(four, level);
      RuvoGainEstimator_ProcessForm(one, signal.data(), interference.data(), noise.data(),
                                    min_one.data(), interference_one.data(), false);
      RuvoGainEstimator_ProcessForm(four, signal.data(), interference.data(), noise.data(),
                                    min_four.data(), interference_four.data(), true);
      ASSERT_EQ(std::memcmp(min_one.data(), min_four.data(), n * sizeof(float)), 0)
          << c.bins << " " << frame;
      ASSERT_EQ(std::memcmp(interference_one.data(), interference_four.data(), n * sizeof(float)),
                0)
          << c.bins << " " << frame;
      ASSERT_EQ(std::memcmp(&one->interference, &four->interference, sizeof(one->interference)),
                0)
          << c.bins << " " << frame;
      ASSERT_EQ(std::memcmp(&one->noise, &four->noise, sizeof(one->noise)), 0)
          << c.bins << " " << frame;
    }
    RuvoGainEstimator_Free(one);
    RuvoGainEstimator_Free(four);
  }
}

// The same with values no speech gives: NaN, infinities, denormals, zeros
// and the largest floats among the powers, for every remainder of bands
// over four, below and above the high-band limit's first band.
TEST(RuvoGainEstimatorTest, FourBandFormHasTheOneBandBitsForExtremePowers) {
  using tamrel::test::kExtremeFloats;
  using tamrel::test::FloatBitsMatch;
  using tamrel::test::RecordBitsMatch;
  for (int bins : {4, 5, 6, 7, 21, 22, 23, 24, 257}) {
    SCOPED_TRACE(bins);
    RuvoGainEstimator* one = RuvoGainEstimator_Create(16000, bins, 0);
    RuvoGainEstimator* four = RuvoGainEstimator_Create(16000, bins, 0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(four, nullptr);
    for (RuvoGainEstimator* e : {one, four})
      RuvoGainEstimator_SetHighBandLimit(e, 1);
    tamrel::test::SignalRandom random(static_cast<uint64_t>(bins) * 7 + 1);
    const size_t n = static_cast<size_t>(bins);
    std::vector<float> signal(n), interference(n), noise(n);
    std::vector<float> min_one(n), min_four(n), interference_one(n), interference_four(n);
    for (int frame = 0; frame < 120; ++frame) {
      for (size_t k = 0; k < n; ++k) {
        signal[k] = static_cast<float>(1e4 * random.Uniform());
        interference[k] = static_cast<float>(1e4 * random.Uniform());
        noise[k] = static_cast<float>(1e3 * random.Uniform());
      }
      // One extreme value in one of the three inputs, at a band that moves.
      const float extreme = kExtremeFloats[static_cast<size_t>(frame) % std::size(kExtremeFloats)];
      std::vector<float>* inputs[] = {&signal, &interference, &noise};
      (*inputs[(frame / 7) % 3])[(static_cast<size_t>(frame) * 5) % n] = extreme;
      RuvoGainEstimator_ProcessForm(one, signal.data(), interference.data(), noise.data(),
                                    min_one.data(), interference_one.data(), false);
      RuvoGainEstimator_ProcessForm(four, signal.data(), interference.data(), noise.data(),
                                    min_four.data(), interference_four.data(), true);
      ASSERT_TRUE(FloatBitsMatch(min_one.data(), min_four.data(), n)) << frame;
      ASSERT_TRUE(FloatBitsMatch(interference_one.data(), interference_four.data(), n))
          << frame;
      ASSERT_TRUE(RecordBitsMatch(one->interference, four->interference)) << frame;
      ASSERT_TRUE(RecordBitsMatch(one->noise, four->noise)) << frame;
    }
    RuvoGainEstimator_Free(one);
    RuvoGainEstimator_Free(four);
  }
}

TEST(RuvoGainEstimatorTest, BandedFormMapsBackToBinsAndFramesAllocateNothing) {
  RuvoGainEstimator* estimator = RuvoGainEstimator_Create(16000, 257, 1);
  ASSERT_NE(estimator, nullptr);
  const std::vector<float> signal(257, 1e4f), estimate(257, 1.0f);
  std::vector<float> gain_min(257, -1.0f), gain_interference(257, -1.0f);
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              for (int i = 0; i < 10; ++i) {
                RuvoGainEstimator_Process(estimator, signal.data(), estimate.data(),
                                          estimate.data(), gain_min.data(),
                                          gain_interference.data());
              }
            }),
            0u);
  for (int k = 0; k < 257; ++k) {
    EXPECT_GT(gain_min[static_cast<size_t>(k)], 0.9f) << k;
    EXPECT_LE(gain_min[static_cast<size_t>(k)], 1.0f + 1e-6f) << k;
  }
  RuvoGainEstimator_Reset(estimator);
  EXPECT_EQ(estimator->level_db, -1.0f);
  EXPECT_EQ(estimator->noise.prior_snr[3], 0.0f);
  RuvoGainEstimator_Free(estimator);
  RuvoGainEstimator_Free(nullptr);
  RuvoGainEstimator_Reset(nullptr);
  EXPECT_EQ(RuvoGainEstimator_Create(16000, 514, 1), nullptr);
  EXPECT_EQ(RuvoGainEstimator_Create(16000, 1, 0), nullptr);
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoGainEstimator* made = RuvoGainEstimator_Create(16000, 257, 1);
    RuvoGainEstimator_Free(made);
    return made != nullptr;
  });
}

}  // namespace
