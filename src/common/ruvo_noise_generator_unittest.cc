/*
 * Checks the generator's start state, its first seeds and samples, and that reset restarts the
 * sequence while keeping the amplitude. It also checks that a zero count writes nothing, that NULL
 * generators and failed allocations are handled, and that one full period of 2^20 steps visits
 * every state once and ends back at the seed.
 */
#include "src/common/ruvo_noise_generator.h"

#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"

namespace {

TEST(RuvoNoiseGeneratorTest, StartsAtTheFixedSeedWithTheDefaultAmplitude) {
  RuvoNoiseGenerator* generator = RuvoNoiseGenerator_Create();
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->seed, 13579);
  EXPECT_NEAR(generator->amplitude, 1.84268f, 1e-5f);
  const float amplitude = generator->amplitude;

  float out[3];
  RuvoNoiseGenerator_Generate(generator, out, 3);
  // Three steps from 13579 pass through 506080 and 1037665, the values the loop below checks one
  // call at a time.
  EXPECT_EQ(generator->seed, 755678);
  const float kUnit[3] = {-0.034729f, 0.979189f, 0.441341f};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(out[i], kUnit[i] * amplitude, 2e-6f) << i;

  // Reset restarts the sequence and keeps the amplitude; one call of three
  // equals three calls of one.
  RuvoNoiseGenerator_SetAmplitude(generator, 1.0f);
  RuvoNoiseGenerator_Reset(generator);
  // The amplitude set to 1 just before Reset survives it, so the samples below equal the unit
  // values themselves.
  EXPECT_EQ(generator->amplitude, 1.0f);
  const int kSeeds[3] = {506080, 1037665, 755678};
  for (int i = 0; i < 3; ++i) {
    float sample = 0.0f;
    RuvoNoiseGenerator_Generate(generator, &sample, 1);
    EXPECT_EQ(generator->seed, kSeeds[i]);
    EXPECT_NEAR(sample, kUnit[i], 1e-6f) << i;
  }
  float untouched = 7.0f;
  RuvoNoiseGenerator_Generate(generator, &untouched, 0);
  EXPECT_EQ(untouched, 7.0f);
  EXPECT_EQ(generator->seed, 755678);
  RuvoNoiseGenerator_Free(generator);

  RuvoNoiseGenerator_Reset(nullptr);
  RuvoNoiseGenerator_SetAmplitude(nullptr, 1.0f);
  RuvoNoiseGenerator_Generate(nullptr, &untouched, 1);
  RuvoNoiseGenerator_Free(nullptr);
  // The lambda frees whatever Create returned, NULL included, and reports whether creation
  // succeeded.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoNoiseGenerator* made = RuvoNoiseGenerator_Create();
    RuvoNoiseGenerator_Free(made);
    return made != nullptr;
  });
}

TEST(RuvoNoiseGeneratorTest, RunsThroughEveryStateOnceInAFullPeriod) {
  constexpr int kPeriod = 1 << 20;
  RuvoNoiseGenerator* generator = RuvoNoiseGenerator_Create();
  ASSERT_NE(generator, nullptr);
  RuvoNoiseGenerator_SetAmplitude(generator, 1.0f);
  std::vector<float> out(kPeriod);
  RuvoNoiseGenerator_Generate(generator, out.data(), kPeriod);
  // After exactly 2^20 steps the full-period sequence is back at its start seed.
  EXPECT_EQ(generator->seed, 13579);
  // With amplitude 1 each sample is seed / 2^19 − 1 exactly, so the seeds
  // can be read back: every state appears once, the start state last.
  std::vector<bool> seen(kPeriod, false);
  for (int i = 0; i < kPeriod; ++i) {
    const float sample = out[static_cast<size_t>(i)];
    ASSERT_GE(sample, -1.0f);
    ASSERT_LT(sample, 1.0f);
    const int seed = static_cast<int>((sample + 1.0f) * 524288.0f);
    ASSERT_FALSE(seen[static_cast<size_t>(seed)]) << "repeat at " << i;
    seen[static_cast<size_t>(seed)] = true;
    // The start seed may appear only as the last sample, where the period closes.
    if (i < kPeriod - 1) {
      ASSERT_NE(seed, 13579) << i;
    }
  }
  RuvoNoiseGenerator_Free(generator);
}

}  // namespace
