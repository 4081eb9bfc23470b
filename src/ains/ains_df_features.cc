/*
 * Computes one spectrum's band features and complex features, and spreads a band mask back over
 * the bins. Bands are consecutive runs of bins whose widths the layout gives. Band features are
 * log band powers taken relative to the mean of a running per-band state. Complex features are the
 * scaled bins divided by the square root of a running per-bin magnitude. AinsDf_BandFeatures
 * writes the scaled spectrum that AinsDf_ComplexFeatures reads, so it must run first in each
 * frame.
 */
#include "src/ains/ains_df_features.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "src/common/ruvo_math.h"

namespace {

// First bin and width of each band in turn, cut at the last bin.
template <typename Visit>
void AinsDfForEachBand(const AinsDfFeatureLayout* layout, Visit visit) {
  int begin = 0;
  for (int b = 0; b < layout->band_count; ++b) {
    const int width = layout->band_widths[b];
    // With bin_count 10 and widths 4, 4, 4, the bands are [0,4), [4,8) and [8,10), and any later
    // band is the empty [10,10). The width is still passed unclipped.
    int end = begin + width;
    if (end > layout->bin_count)
      end = layout->bin_count;
    // Only a negative width lands here, and it yields an empty band.
    if (begin > end)
      begin = end;
    visit(b, begin, end, width);
    begin = end;
  }
}

// The last index of a ramp, never 0, so that a one-entry ramp holds its
// start value.
float AinsDfRampSteps(int count) {
  return static_cast<float>(count > 1 ? count - 1 : 1);
}

}  // namespace

void AinsDf_FillErbMatrix(const AinsDfFeatureLayout* layout, float* matrix) {
  const int bins = layout->bin_count;
  // The matrix is band_count rows of bin_count values. Each bin gets a 1 in the row of its band,
  // so each column holds at most one 1.
  memset(matrix, 0, sizeof(float) * static_cast<size_t>(layout->band_count) * bins);
  AinsDfForEachBand(layout, [matrix, bins](int band, int begin, int end, int) {
    for (int k = begin; k < end; ++k)
      matrix[band * bins + k] = 1.0f;
  });
}

void AinsDf_ResetNormStates(const AinsDfFeatureLayout* layout, float* erb_norm_state,
                            float* unit_norm_state) {
  // With 4 bands the states start at -60, -70, -80 and -90; a single band starts at -60.
  const float band_steps = AinsDfRampSteps(layout->band_count);
  for (int b = 0; b < layout->band_count; ++b)
    erb_norm_state[b] = -60.0f - static_cast<float>(b) * 30.0f / band_steps;
  // The bin states fall from 0.001 to 0.0001; with 2 bins they are 0.001 and 0.0001.
  const float bin_steps = AinsDfRampSteps(layout->complex_bin_count);
  for (int k = 0; k < layout->complex_bin_count; ++k)
    unit_norm_state[k] = 0.001f - static_cast<float>(k) * 0.0009f / bin_steps;
}

void AinsDf_BandFeatures(const AinsDfFeatureLayout* layout, const RuvoSplitComplex* spectrum,
                         RuvoSplitComplex* scaled, float* erb_norm_state, float* features) {
  const float scale = layout->spectrum_scale;
  for (int k = 0; k < layout->bin_count; ++k) {
    scaled->re[k] = spectrum->re[k] * scale;
    scaled->im[k] = spectrum->im[k] * scale;
  }
  // The band levels wait in `features` until the mean of the updated states
  // is known.
  const float* re = scaled->re;
  const float* im = scaled->im;
  AinsDfForEachBand(layout, [&](int band, int begin, int end, int width) {
    float power = 0.0f;
    for (int k = begin; k < end; ++k)
      power += re[k] * re[k] + im[k] * im[k];
    // The reciprocal is taken in double and rounded once; for every width up
    // to 200 bins this equals the float reciprocal.
    const float reciprocal = width > 0 ? static_cast<float>(1.0 / width) : 0.0f;
    const float level = 10.0f * RuvoMath_FastLog10(reciprocal * power + 1e-10f);
    erb_norm_state[band] = layout->erb_decay * erb_norm_state[band] + layout->erb_weight * level;
    features[band] = level;
  });
  // The mean is taken over the updated states. With level -50 and mean -70 the feature is (-50 +
  // 70) × 0.025 = 0.5.
  const float mean = RuvoMath_Mean(erb_norm_state, layout->band_count);
  for (int b = 0; b < layout->band_count; ++b)
    features[b] = (features[b] - mean) * 0.025f;
}

void AinsDf_ComplexFeatures(const AinsDfFeatureLayout* layout, const RuvoSplitComplex* scaled,
                            float* unit_norm_state, RuvoSplitComplex* features) {
  const bool zero_subnormal = layout->zero_subnormal_magnitude != 0;
  for (int k = 0; k < layout->complex_bin_count; ++k) {
    const float re = scaled->re[k];
    const float im = scaled->im[k];
    const float power = re * re + im * im;
    // When the flag is set, powers below FLT_MIN give magnitude 0 instead of the square root of a
    // subnormal.
    const float magnitude = zero_subnormal && power < FLT_MIN ? 0.0f : sqrtf(power);
    const float state = layout->unit_decay * unit_norm_state[k] + layout->unit_weight * magnitude;
    unit_norm_state[k] = state;
    // The 1e-10 keeps the divisor nonzero when the state is 0.
    const float inverse = 1.0f / sqrtf(state + 1e-10f);
    features->re[k] = re * inverse;
    features->im[k] = im * inverse;
  }
}

void AinsDf_SpreadMask(const AinsDfFeatureLayout* layout, const float* matrix, const float* mask,
                       float* bin_gains) {
  // Each bin gain is the sum of the mask values of every band whose matrix row holds that bin.
  // With the matrix from AinsDf_FillErbMatrix, a bin gets its own band's mask value, or 0 past the
  // last band.
  const int bins = layout->bin_count;
  for (int k = 0; k < bins; ++k)
    bin_gains[k] = 0.0f;
  for (int b = 0; b < layout->band_count; ++b) {
    const float* row = matrix + static_cast<size_t>(b) * bins;
    const float gain = mask[b];
    for (int k = 0; k < bins; ++k)
      bin_gains[k] += row[k] * gain;
  }
}
