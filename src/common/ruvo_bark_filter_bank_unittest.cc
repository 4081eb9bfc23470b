/*
 * Checks the bank's layout for a 16 kHz spectrum of 257 bins against a Bark evaluation in double.
 * It checks that BinsToBands and BandsToBins match weight totals computed by hand, and that the
 * register-held sums give the same bits as a plain scatter over several shapes and special values.
 * It also checks that bad shapes are refused and that failed allocations are handled.
 */
#include "src/common/ruvo_bark_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"

namespace {

double ReferenceBark(double f) {
  return 13.1 * std::atan(0.00074 * f) + 2.24 * std::atan(1.85e-8 * f * f) + 0.0001 * f;
}

TEST(RuvoBarkFilterBankTest, MapsSixteenKilohertzBinsOntoTwentyFourBands) {
  RuvoBarkFilterBank* bank = RuvoBarkFilterBank_Create(24, 16000, 257);
  ASSERT_NE(bank, nullptr);
  // Bin 0 is at 0 Hz, which is Bark 0, so all its weight goes to band 0.
  EXPECT_EQ(bank->left_band[0], 0);
  EXPECT_EQ(bank->right_band[0], 1);
  EXPECT_EQ(bank->left_weight[0], 1.0f);
  EXPECT_EQ(bank->right_weight[0], 0.0f);
  // 256 · 31 Hz = 7936 Hz, just below the top.
  EXPECT_EQ(bank->left_band[256], 22);
  EXPECT_EQ(bank->right_band[256], 23);

  // 24 bands span 23 equal intervals up to Bark(8000 Hz).
  const double interval = ReferenceBark(8000.0) / 23.0;
  for (int i = 0; i < 257; ++i) {
    EXPECT_FLOAT_EQ(bank->left_weight[i] + bank->right_weight[i], 1.0f) << i;
    EXPECT_EQ(bank->right_band[i], bank->left_band[i] + 1) << i;
    if (i > 0) {
      EXPECT_GE(bank->left_band[i], bank->left_band[i - 1]) << i;
    }
    // The position on the Bark scale, from an evaluation in double.
    const double position = ReferenceBark(31.0 * i) / interval;
    // The lower band plus the upper weight is the bin's position in intervals. The top bin, at
    // 7936 Hz, stays below 8000 Hz, so no bin is clamped and this holds for every one.
    EXPECT_NEAR(bank->left_band[i] + bank->right_weight[i], position, 1e-5) << i;
  }
  RuvoBarkFilterBank_Free(bank);
}

TEST(RuvoBarkFilterBankTest, BandsToBinsReadsBackTheBandTotals) {
  // With 2 bands every bin stays in the ordered run. 257 bands are narrower than the 31 Hz bin
  // spacing at low frequencies, so the lower band jumps by more than one between bins and
  // BinsToBands takes its scatter loop.
  for (int bands : {2, 24, 257}) {
    RuvoBarkFilterBank* bank = RuvoBarkFilterBank_Create(bands, 16000, 257);
    ASSERT_NE(bank, nullptr);
    const std::vector<float> ones(257, 1.0f);
    // Filled with −1 so that any band BinsToBands leaves unwritten shows up.
    std::vector<float> band_values(static_cast<size_t>(bands), -1.0f);
    RuvoBarkFilterBank_BinsToBands(bank, ones.data(), band_values.data());
    std::vector<double> totals(static_cast<size_t>(bands), 0.0);
    for (int i = 0; i < 257; ++i) {
      totals[static_cast<size_t>(bank->left_band[i])] += bank->left_weight[i];
      totals[static_cast<size_t>(bank->right_band[i])] += bank->right_weight[i];
    }
    double sum = 0.0;
    for (int b = 0; b < bands; ++b) {
      EXPECT_NEAR(band_values[static_cast<size_t>(b)], totals[static_cast<size_t>(b)], 1e-4)
          << bands << " band " << b;
      sum += band_values[static_cast<size_t>(b)];
    }
    // Every bin of the 16 kHz spectrum lies below 8 kHz and gives its whole
    // weight.
    EXPECT_NEAR(sum, 257.0, 1e-3);
    std::vector<float> bins(257);
    RuvoBarkFilterBank_BandsToBins(bank, band_values.data(), bins.data());
    for (int i = 0; i < 257; ++i) {
      const double expected =
          bank->left_weight[i] * totals[static_cast<size_t>(bank->left_band[i])] +
          bank->right_weight[i] * totals[static_cast<size_t>(bank->right_band[i])];
      EXPECT_NEAR(bins[static_cast<size_t>(i)], expected, 1e-4) << bands << " bin " << i;
    }
    RuvoBarkFilterBank_Free(bank);
  }
}

// The band sums kept in registers add what the plain scatter over the bins
// adds, in its order, to the bit: signed zeros, infinities and NaNs too.
TEST(RuvoBarkFilterBankTest, BinsToBandsGivesTheScatterLoopsBits) {
  struct Shape {
    int bands;
    int rate;
    int bins;
  };
  const Shape kShapes[] = {{2, 16000, 257}, {24, 16000, 257}, {257, 16000, 257},
                           {24, 32000, 513}, {40, 48000, 129}, {3, 8000, 5}};
  // A fixed seed keeps every trial's values reproducible.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1e4f, 1e4f);
  for (const Shape& shape : kShapes) {
    RuvoBarkFilterBank* bank = RuvoBarkFilterBank_Create(shape.bands, shape.rate, shape.bins);
    ASSERT_NE(bank, nullptr);
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<float> bins(static_cast<size_t>(shape.bins));
      for (float& b : bins)
        b = trial % 2 ? value(random) : std::fabs(value(random));
      if (trial == 2)
        std::fill(bins.begin(), bins.end(), -0.0f);
      if (trial == 3)
        bins[random() % bins.size()] = std::numeric_limits<float>::infinity();
      if (trial == 4)
        bins[random() % bins.size()] = std::numeric_limits<float>::quiet_NaN();
      // The plain scatter over every bin in bin order, in float, whose sums BinsToBands must
      // reproduce.
      std::vector<float> expected(static_cast<size_t>(shape.bands), 0.0f);
      for (int i = 0; i < shape.bins; ++i) {
        expected[static_cast<size_t>(bank->left_band[i])] += bins[i] * bank->left_weight[i];
        expected[static_cast<size_t>(bank->right_band[i])] += bins[i] * bank->right_weight[i];
      }
      // Pre-filled with 5 so that a band BinsToBands neither zeroes nor overwrites differs from
      // the expected zero.
      std::vector<float> bands(static_cast<size_t>(shape.bands), 5.0f);
      RuvoBarkFilterBank_BinsToBands(bank, bins.data(), bands.data());
      // memcmp compares bit patterns, so a −0 or a NaN must come out exactly as the scatter
      // loop's.
      ASSERT_EQ(std::memcmp(bands.data(), expected.data(), bands.size() * sizeof(float)), 0)
          << shape.bands << " bands, " << shape.bins << " bins, trial " << trial;
    }
    RuvoBarkFilterBank_Free(bank);
  }
}

TEST(RuvoBarkFilterBankTest, RefusesBadShapes) {
  struct Case {
    int bands;
    int rate;
    int bins;
  };
  // One band, zero bands, zero bins and a zero sample rate each fall below Create's minimums.
  const Case kRefused[] = {{1, 16000, 257}, {0, 16000, 257}, {24, 16000, 0}, {24, 0, 257}};
  for (const Case& c : kRefused)
    EXPECT_EQ(RuvoBarkFilterBank_Create(c.bands, c.rate, c.bins), nullptr) << c.bands;
  // Free must accept NULL.
  RuvoBarkFilterBank_Free(nullptr);
  // The lambda builds and frees a bank and reports whether creation succeeded.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoBarkFilterBank* made = RuvoBarkFilterBank_Create(24, 16000, 257);
    RuvoBarkFilterBank_Free(made);
    return made != nullptr;
  });
}

}  // namespace
