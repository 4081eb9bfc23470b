/*
 * Checks the deep-filtering feature functions against the two production layouts and one small
 * hand-made layout. The tests cover the band matrix's rows, the starting ramps of both running
 * states, and both feature kinds against a double-precision transcription over five frames. They
 * also cover the subnormal switch and the mask spread. Each test sizes its own arrays from the
 * layout, as the functions require, and hands them over through DfSpectrum views.
 */
#include "src/ains/ains_df_features.h"

#include <float.h>

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Twelve bands of two bins, then wider ones; the widths sum to 161, the layout's bin count, so no
// band is cut short.
const int kDfAsrWidths[24] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 5, 6, 7, 8, 10, 10, 13, 15, 17, 19, 24};
// These 32 widths sum to 641, the meeting layout's bin count.
const int kDfMeetingWidths[32] = {2,  2,  2,  2,  2,  2,  2,  3,  4,  5,  4,  6,  7,  7,  8,  10,
                                  11, 12, 15, 16, 19, 21, 25, 28, 31, 37, 41, 48, 54, 62, 71, 82};

AinsDfFeatureLayout DfAsrLayout() {
  // Fields in declaration order: bin count, band count, widths, spectrum scale, ERB decay and
  // weight, complex bin count, unit decay and weight, then the subnormal switch (off here, on in
  // the meeting layout).
  return {161, 24, kDfAsrWidths, 17.888544f, 0.99f, 0.00999999f, 64, 0.996f, 0.004f, 0};
}

AinsDfFeatureLayout DfMeetingLayout() {
  return {641, 32, kDfMeetingWidths, 35.77709f, 0.99f, 0.00999999f, 200, 0.98f, 0.0199999809f, 1};
}

// A spectrum record over vectors the test keeps.
struct DfSpectrum {
  explicit DfSpectrum(int bins) : re(bins), im(bins) {}
  // The view borrows the vectors' storage, so the DfSpectrum must outlive every use of the view;
  // its count is the number of bins.
  RuvoSplitComplex View() { return {re.data(), im.data(), static_cast<int64_t>(re.size()), 0}; }
  std::vector<float> re;
  std::vector<float> im;
};

TEST(AinsDfFeaturesTest, ErbMatrixRowsTakeConsecutiveWidthsUpToTheLastBin) {
  const int kShortWidths[3] = {2, 3, 10};
  struct Case {
    AinsDfFeatureLayout layout;
    // First bin of each band and one past its last; the rest of a row is 0.
    std::vector<std::pair<int, int>> rows;
  };
  // In the second case the widths 2, 3 and 10 overrun the 8 bins, so the last band is cut to bins
  // 5-7, giving the {5, 8} row. The ASR rows sample the first bands, the step from width 2 to
  // width 3 at bin 24, and the last two bands ending at bin 161.
  const Case kCases[] = {
      {DfAsrLayout(), {{0, 2}, {2, 4}, {22, 24}, {24, 27}, {27, 32}, {118, 137}, {137, 161}}},
      {{8, 3, kShortWidths, 1.0f, 0.99f, 0.01f, 4, 0.9f, 0.1f, 0}, {{0, 2}, {2, 5}, {5, 8}}},
  };
  for (const Case& c : kCases) {
    const int bins = c.layout.bin_count;
    // Prefilled with −1 so that any entry the fill leaves unwritten breaks the column sums below.
    std::vector<float> matrix(c.layout.band_count * bins, -1.0f);
    AinsDf_FillErbMatrix(&c.layout, matrix.data());
    // Each bin in exactly one band.
    for (int k = 0; k < bins; ++k) {
      float column = 0.0f;
      for (int b = 0; b < c.layout.band_count; ++b)
        column += matrix[b * bins + k];
      EXPECT_EQ(column, 1.0f) << "bin " << k;
    }
    for (const auto& [begin, end] : c.rows) {
      int band = 0;
      // Finds the row holding 1.0 at the band's first bin; the loop relies on such a row existing,
      // which the column checks above support.
      while (matrix[band * bins + begin] != 1.0f)
        ++band;
      for (int k = 0; k < bins; ++k)
        EXPECT_EQ(matrix[band * bins + k], k >= begin && k < end ? 1.0f : 0.0f)
            << "band " << band << " bin " << k;
    }
  }
}

TEST(AinsDfFeaturesTest, NormStatesStartOnLinearRamps) {
  for (const AinsDfFeatureLayout& layout : {DfAsrLayout(), DfMeetingLayout()}) {
    std::vector<float> erb(layout.band_count), unit(layout.complex_bin_count);
    AinsDf_ResetNormStates(&layout, erb.data(), unit.data());
    EXPECT_EQ(erb.front(), -60.0f);
    EXPECT_EQ(unit.front(), 0.001f);
    // The ramp runs from −60 to −90 dB in band_count − 1 equal steps: for the 24 ASR bands each
    // step is 30/23 ≈ 1.30 dB.
    for (int b = 0; b < layout.band_count; ++b)
      EXPECT_NEAR(erb[b], -60.0 - b * 30.0 / (layout.band_count - 1), 1e-5);
    // The unit ramp likewise: 0.0009 over 63 steps for the 64 ASR bins, about 1.43e-5 per bin.
    for (int k = 0; k < layout.complex_bin_count; ++k)
      EXPECT_NEAR(unit[k], 0.001 - k * 0.0009 / (layout.complex_bin_count - 1), 1e-9);
  }
}

// Both feature kinds over several frames of random spectra against the same
// steps in double precision with exact logarithms and square roots.
TEST(AinsDfFeaturesTest, FeaturesFollowADoublePrecisionTranscription) {
  for (const AinsDfFeatureLayout& layout : {DfAsrLayout(), DfMeetingLayout()}) {
    const int bins = layout.bin_count;
    const int bands = layout.band_count;
    const int complex_bins = layout.complex_bin_count;
    std::vector<float> erb(bands), unit(complex_bins), band_features(bands);
    AinsDf_ResetNormStates(&layout, erb.data(), unit.data());
    std::vector<double> erb_ref(erb.begin(), erb.end()), unit_ref(unit.begin(), unit.end());
    DfSpectrum spectrum(bins), scaled(bins), complex_features(complex_bins);
    RuvoSplitComplex spectrum_view = spectrum.View(), scaled_view = scaled.View(),
                     complex_view = complex_features.View();
    // A fixed seed, so every run sees the same five spectra.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.01f);
    for (int frame = 0; frame < 5; ++frame) {
      for (int k = 0; k < bins; ++k) {
        // Bin 3 stays silent, so that a level reaches the 1e-10 floor.
        spectrum.re[k] = k == 3 ? 0.0f : normal(random);
        // DC and the top bin of a real signal's half spectrum have no imaginary part, so those
        // stay real.
        spectrum.im[k] = k == 0 || k == 3 || k == bins - 1 ? 0.0f : normal(random);
      }
      AinsDf_BandFeatures(&layout, &spectrum_view, &scaled_view, erb.data(), band_features.data());
      AinsDf_ComplexFeatures(&layout, &scaled_view, unit.data(), &complex_view);

      std::vector<double> level(bands);
      int begin = 0;
      for (int b = 0; b < bands; ++b) {
        double power = 0;
        for (int k = begin; k < begin + layout.band_widths[b]; ++k) {
          // The reference scales in double; EXPECT_FLOAT_EQ allows a few ulps, which covers the
          // single-precision product.
          const double re = double{spectrum.re[k]} * layout.spectrum_scale;
          const double im = double{spectrum.im[k]} * layout.spectrum_scale;
          EXPECT_FLOAT_EQ(scaled.re[k], re);
          EXPECT_FLOAT_EQ(scaled.im[k], im);
          power += re * re + im * im;
        }
        begin += layout.band_widths[b];
        // An exact log10 here against RuvoMath_FastLog10 in the code, which is why the state is
        // only held to 1e-4.
        level[b] = 10 * std::log10(power / layout.band_widths[b] + 1e-10);
        erb_ref[b] = layout.erb_decay * erb_ref[b] + layout.erb_weight * level[b];
      }
      double mean = 0;
      // The mean is taken over the states after this frame's update, so each feature is measured
      // against the state that already includes its own level.
      for (double state : erb_ref)
        mean += state / bands;
      for (int b = 0; b < bands; ++b) {
        EXPECT_NEAR(erb[b], erb_ref[b], 1e-4) << "frame " << frame << " band " << b;
        EXPECT_NEAR(band_features[b], (level[b] - mean) * 0.025, 1e-5)
            << "frame " << frame << " band " << b;
      }
      for (int k = 0; k < complex_bins; ++k) {
        const double re = double{spectrum.re[k]} * layout.spectrum_scale;
        const double im = double{spectrum.im[k]} * layout.spectrum_scale;
        // The reference unit state follows |X_k| through hypot, starting from the same reset ramp,
        // in double.
        unit_ref[k] = layout.unit_decay * unit_ref[k] + layout.unit_weight * std::hypot(re, im);
        const double inverse = 1 / std::sqrt(unit_ref[k] + 1e-10);
        EXPECT_NEAR(unit[k], unit_ref[k], 1e-6 * unit_ref[k]) << "frame " << frame << " bin " << k;
        // A relative tolerance plus a 1e-3 term, so that near-zero features are not held to a
        // vanishing bound.
        EXPECT_NEAR(complex_features.re[k], re * inverse, 1e-5 * (std::abs(re * inverse) + 1e-3));
        EXPECT_NEAR(complex_features.im[k], im * inverse, 1e-5 * (std::abs(im * inverse) + 1e-3));
      }
    }
  }
}

TEST(AinsDfFeaturesTest, SubnormalMagnitudeCountsAsZeroOnlyWhenTheLayoutSaysSo) {
  const float kTiny = 1e-20f;  // squared it is below FLT_MIN
  ASSERT_LT(kTiny * kTiny, FLT_MIN);
  for (int zero_subnormal : {0, 1}) {
    AinsDfFeatureLayout layout = DfAsrLayout();
    // A scale of 1 lets the tiny value reach the magnitude unchanged.
    layout.spectrum_scale = 1.0f;
    layout.zero_subnormal_magnitude = zero_subnormal;
    DfSpectrum scaled(layout.bin_count), features(layout.complex_bin_count);
    scaled.re[0] = kTiny;
    // The state starts at 0, so after one update it is unit_weight·|X_0| = 0.004 × 1e-20 unless
    // the magnitude is zeroed.
    std::vector<float> unit(layout.complex_bin_count, 0.0f);
    RuvoSplitComplex scaled_view = scaled.View(), features_view = features.View();
    AinsDf_ComplexFeatures(&layout, &scaled_view, unit.data(), &features_view);
    if (zero_subnormal)
      EXPECT_EQ(unit[0], 0.0f);
    else
      EXPECT_NEAR(unit[0], layout.unit_weight * kTiny, 1e-26);
  }
}

TEST(AinsDfFeaturesTest, SpreadMaskGivesEachBinItsBandsGain) {
  const AinsDfFeatureLayout layout = DfAsrLayout();
  std::vector<float> matrix(layout.band_count * layout.bin_count);
  AinsDf_FillErbMatrix(&layout, matrix.data());
  std::vector<float> mask(layout.band_count), gains(layout.bin_count, -1.0f);
  // Every band gets a different gain, so a bin that takes a neighbour's gain fails the exact
  // comparison.
  for (int b = 0; b < layout.band_count; ++b)
    mask[b] = 0.1f + 0.03f * b;
  AinsDf_SpreadMask(&layout, matrix.data(), mask.data(), gains.data());
  // k walks the bins band by band through the widths, matching the matrix's consecutive bands.
  int k = 0;
  for (int b = 0; b < layout.band_count; ++b)
    for (int j = 0; j < layout.band_widths[b]; ++j, ++k)
      EXPECT_EQ(gains[k], mask[b]) << "bin " << k;
}

}  // namespace
