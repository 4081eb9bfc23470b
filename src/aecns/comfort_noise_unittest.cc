/*
 * Tests the comfort-noise generator through its public calls and the fields it exposes: the
 * band-edge layout for 257 and 513 bins, the ceiling and bottom the band floors are clamped to,
 * how the floors track a flat input power frame by frame, the seeded phase sequence and its reset,
 * and how it handles other bin counts, null generators and failed allocations. Each test builds
 * spectra with ComfortSpectra and feeds frames through GenerateComfort.
 */
#include "src/aecns/comfort_noise.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"

namespace {

// The two output spectra of one generator.
struct ComfortSpectra {
  // Every output entry starts at 9.0 so the tests can tell an entry the generator wrote from one
  // it left alone, as with the imaginary parts of the first and last bins.
  explicit ComfortSpectra(int bins)
      : shaped_re(static_cast<size_t>(bins), 9.0f),
        shaped_im(static_cast<size_t>(bins), 9.0f),
        flat_re(static_cast<size_t>(bins), 9.0f),
        flat_im(static_cast<size_t>(bins), 9.0f),
        shaped{shaped_re.data(), shaped_im.data(), bins, 0},
        flat{flat_re.data(), flat_im.data(), bins, 0} {}
  std::vector<float> shaped_re, shaped_im, flat_re, flat_im;
  // Views over the four vectors above, so the vectors must be declared first and must not be
  // resized afterwards.
  RuvoSplitComplex shaped, flat;
};

// Feeds the same flat power spectrum for `frames` frames; each call overwrites both spectra, so
// only the last frame's output remains in `out`.
void GenerateComfort(RuvoComfortNoise* generator, float power, int frames, ComfortSpectra* out) {
  const std::vector<float> spectrum(static_cast<size_t>(generator->num_bins), power);
  for (int i = 0; i < frames; ++i) {
    RuvoComfortNoise_Generate(generator, spectrum.data(), generator->num_bins, &out->shaped,
                              &out->flat);
  }
}

TEST(RuvoComfortNoiseTest, BandEdgesAndLimitsFollowTheBinCount) {
  for (int b = 0; b < 64; ++b) {
    EXPECT_EQ(RuvoComfortNoise_BandEdge(257, b), 4 * b);
    EXPECT_EQ(RuvoComfortNoise_BandEdge(513, b), 8 * b);
  }
  EXPECT_EQ(RuvoComfortNoise_BandEdge(257, 64), 257);
  EXPECT_EQ(RuvoComfortNoise_BandEdge(513, 64), 513);

  struct Case {
    int bins;
    double ceiling;
  };
  // For 513 bins the ceiling scales with the square of the bin count, against 257 bins by about
  // (513/257)² ≈ 3.98, which gives 70425 from 17675.
  for (const Case& c : {Case{257, 17675.0}, Case{513, 70425.0}}) {
    RuvoComfortNoise* generator = RuvoComfortNoise_Create(c.bins);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->seed, 42u);
    EXPECT_NEAR(generator->floor_ceiling, c.ceiling, c.ceiling * 1e-4);
    const double bottom = std::pow(c.bins / 32768.0, 2.0);
    EXPECT_NEAR(generator->floor_bottom, bottom, bottom * 1e-4);
    // The first levels below 1e6 pull every floor to 0.9·level + 1e5, which
    // the ceiling caps.
    ComfortSpectra out(c.bins);
    // A single frame at power 1 is enough, because the first update pulls every floor up to at
    // least 1e5, which is above both ceilings.
    GenerateComfort(generator, 1.0f, 1, &out);
    for (int k = 0; k < 65; ++k)
      EXPECT_EQ(generator->band_floor[k], generator->floor_ceiling) << c.bins << " edge " << k;
    RuvoComfortNoise_Free(generator);
  }
  // Checks the 257-bin ceiling against a closed form: the bin count scaled by a fixed dB factor,
  // then squared, to within 1.
  EXPECT_NEAR(17675.0, std::pow(257 * std::pow(10.0, -5.7250614 / 20), 2.0), 1.0);
}

TEST(RuvoComfortNoiseTest, SilenceDrivesTheFloorsToTheBottom) {
  for (int bins : {257, 513}) {
    RuvoComfortNoise* generator = RuvoComfortNoise_Create(bins);
    ASSERT_NE(generator, nullptr);
    ComfortSpectra out(bins);
    // Forty frames of zero power are enough to bring all 65 edge floors down to floor_bottom.
    GenerateComfort(generator, 0.0f, 40, &out);
    for (int k = 0; k < 65; ++k)
      EXPECT_EQ(generator->band_floor[k], generator->floor_bottom) << k;
    // The bottom is (bins/32768)², so a floor there gives each bin an amplitude of bins/32768 once
    // the √2 phase magnitude and the 1/512 scale are divided out.
    const double expected = bins / 32768.0;
    for (int j = 1; j < bins - 1; ++j) {
      const size_t i = static_cast<size_t>(j);
      // Each phase has magnitude √2 in the table.
      const double shaped = std::hypot(out.shaped_re[i], out.shaped_im[i]) * 512.0 / std::sqrt(2.0);
      const double flat = std::hypot(out.flat_re[i], out.flat_im[i]) * 512.0 / std::sqrt(2.0);
      ASSERT_NEAR(shaped, expected, expected * 1e-4) << bins << " bin " << j;
      ASSERT_NEAR(flat, expected, expected * 1e-4) << bins << " bin " << j;
    }
    // The real parts of the first and last bins are 0; their imaginary
    // parts are left alone.
    EXPECT_EQ(out.shaped_re[0], 0.0f);
    EXPECT_EQ(out.flat_re[static_cast<size_t>(bins - 1)], 0.0f);
    EXPECT_EQ(out.shaped_im[0], 9.0f);
    EXPECT_EQ(out.flat_im[static_cast<size_t>(bins - 1)], 9.0f);
    RuvoComfortNoise_Free(generator);
  }
}

TEST(RuvoComfortNoiseTest, PhasesFollowTheSeededGenerator) {
  RuvoComfortNoise* generator = RuvoComfortNoise_Create(257);
  ASSERT_NE(generator, nullptr);
  ComfortSpectra out(257);
  // An independent run of the same generator, and its phase table.
  uint64_t seed = 42;
  // A 32-step sine table scaled by √2. Reading it at (q + 8) % 32 is a quarter turn later, so the
  // imaginary part is the matching cosine.
  const auto table = [](uint64_t q) {
    return static_cast<float>(std::sqrt(2.0) * std::sin(2.0 * M_PI * static_cast<double>(q) / 32.0));
  };
  for (int frame = 0; frame < 3; ++frame) {
    if (frame == 2) {
      RuvoComfortNoise_Reset(generator);
      seed = 42;
    }
    GenerateComfort(generator, 1000.0f, 1, &out);
    // A loud background keeps every floor at the ceiling, so both spectra
    // have one magnitude.
    const float magnitude = std::sqrt(generator->floor_ceiling) / 512.0f;
    for (int j = 1; j < 256; ++j) {
      // A 31-bit linear congruential step. Each bin from 1 to 255 takes one draw, so one frame
      // advances the state 255 times.
      seed = (seed * 69069 + 1) % (1ull << 31);
      // The top 5 of the 31 bits select one of 32 phases.
      const uint64_t q = seed >> 26;
      // Frames 0 and 2 both start from seed 42. The first draw is 42·69069 + 1 = 2900899, which is
      // below 2^26, so q = 0. That gives a real part of 0 and an imaginary part of magnitude·√2.
      // Frame 1 continues the sequence instead.
      if (frame != 1 && j == 1) {
        EXPECT_EQ(q, 0u);
        EXPECT_EQ(out.shaped_re[1], 0.0f);
        EXPECT_EQ(out.shaped_im[1], magnitude * 1.41421356f);
      }
      const size_t i = static_cast<size_t>(j);
      ASSERT_EQ(out.shaped_re[i], magnitude * table(q)) << frame << " bin " << j;
      ASSERT_EQ(out.shaped_im[i], magnitude * table((q + 8) % 32)) << frame << " bin " << j;
      // The flat magnitude is the mean of equal magnitudes, to rounding.
      ASSERT_FLOAT_EQ(out.flat_re[i], out.shaped_re[i]);
      ASSERT_FLOAT_EQ(out.flat_im[i], out.shaped_im[i]);
    }
  }
  // After the reset the generator's state must match 255 draws from 42.
  EXPECT_EQ(generator->seed, seed);
  RuvoComfortNoise_Free(generator);
}

TEST(RuvoComfortNoiseTest, FloorsRiseSlowlyAndFallAtOnce) {
  RuvoComfortNoise* generator = RuvoComfortNoise_Create(257);
  ASSERT_NE(generator, nullptr);
  ComfortSpectra out(257);
  // Interior edges collect 4·power; levels settle at 1024·power. The floor
  // dropped under the level while the level was still rising.
  GenerateComfort(generator, 1.0f, 300, &out);
  EXPECT_NEAR(generator->band_level[10], 1024.0f, 0.1f);
  ASSERT_LT(generator->band_floor[10], generator->band_level[10]);
  // Below the level the floor creeps up 0.02 % a frame.
  for (int i = 0; i < 20; ++i) {
    const float before = generator->band_floor[10];
    GenerateComfort(generator, 1.0f, 1, &out);
    EXPECT_EQ(generator->band_floor[10], before * 1.0002f) << i;
  }
  // Above a falling level it follows at once.
  generator->band_level[10] = 5000.0f;
  generator->band_floor[10] = 5000.0f;
  GenerateComfort(generator, 1.0f, 1, &out);
  const float level = generator->band_level[10];
  // The level moves 10 % of the way towards this frame's 1024: 5000 − 397.6 = 4602.4. The floor,
  // which was above it, is then mixed 0.9/0.1 with its old 5000 and still grows by 1.0002.
  EXPECT_EQ(level, 5000.0f + 0.1f * (1024.0f - 5000.0f));
  EXPECT_EQ(generator->band_floor[10], (0.9f * level + 0.1f * 5000.0f) * 1.0002f);
  RuvoComfortNoise_Free(generator);
}

TEST(RuvoComfortNoiseTest, OtherCountsAreRefusedAndFailuresHandled) {
  EXPECT_EQ(RuvoComfortNoise_Create(256), nullptr);
  EXPECT_EQ(RuvoComfortNoise_Create(0), nullptr);
  RuvoComfortNoise* generator = RuvoComfortNoise_Create(257);
  ASSERT_NE(generator, nullptr);
  // The spectra are sized for 513 bins so that a call with the wrong count cannot write past them.
  ComfortSpectra out(513);
  const std::vector<float> power(513, 1.0f);
  // A count that differs from the generator's 257 bins writes no output and draws no phases.
  RuvoComfortNoise_Generate(generator, power.data(), 513, &out.shaped, &out.flat);
  EXPECT_EQ(out.shaped_re[1], 9.0f);
  EXPECT_EQ(generator->seed, 42u);
  // Generating a frame allocates no memory.
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring(
                [&] { RuvoComfortNoise_Generate(generator, power.data(), 257, &out.shaped, &out.flat); }),
            0u);
  RuvoComfortNoise_Free(generator);
  // Free, Reset and Generate all accept a null generator.
  RuvoComfortNoise_Free(nullptr);
  RuvoComfortNoise_Reset(nullptr);
  RuvoComfortNoise_Generate(nullptr, power.data(), 257, &out.shaped, &out.flat);
  // Makes each allocation inside Create fail in turn, and expects either a generator or null with
  // nothing leaked.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoComfortNoise* made = RuvoComfortNoise_Create(513);
    RuvoComfortNoise_Free(made);
    return made != nullptr;
  });
}

}  // namespace
