// The input features of the deep-filtering noise suppressors: band levels
// on an ERB-like band layout and unit-normalised complex bins, each with its
// running normalisation, and the band mask spread back over the bins. The
// ASR-friendly filter (161 bins, 24 bands, 64 complex bins) and the meeting
// filter (641 bins, 32 bands, 200 complex bins) differ only in the layout
// and constants of AinsDfFeatureLayout.
//
// Stateless functions; the running states live in the caller's arrays.
// Nothing allocates or checks its arguments: the caller sizes every array
// from the layout. Single precision throughout, in the order the comments
// give, so that a filter's results stay reproducible bit for bit.
#ifndef SRC_AINS_AINS_DF_FEATURES_H_
#define SRC_AINS_AINS_DF_FEATURES_H_

#include "src/common/ruvo_vector_math.h"

typedef struct AinsDfFeatureLayout {
  // Bins of the half spectrum.
  int bin_count;
  // Bands, and band_count widths in bins, band 0 first; band b takes the
  // next width_b bins, never past the last bin.
  int band_count;
  const int* band_widths;
  // The spectrum is multiplied by this before any feature is taken.
  float spectrum_scale;
  // erb_norm_state_b = erb_decay · state_b + erb_weight · level_b (dB).
  float erb_decay;
  float erb_weight;
  // Bins 0 … complex_bin_count − 1 give complex features;
  // unit_norm_state_k = unit_decay · state_k + unit_weight · |X_k|.
  int complex_bin_count;
  float unit_decay;
  float unit_weight;
  // Non-zero: |X_k| is 0 when |X_k|² is below the smallest normal float.
  int zero_subnormal_magnitude;
} AinsDfFeatureLayout;

// matrix[b × bin_count + k] = 1.0 where bin k belongs to band b, else 0.0
// (band_count × bin_count floats, all written).
void AinsDf_FillErbMatrix(const AinsDfFeatureLayout* layout, float* matrix);

// The running states' starting values: erb_norm_state falls linearly from
// −60 dB (band 0) to −90 dB (the last band), unit_norm_state from 0.001
// (bin 0) to 0.0001 (the last complex bin).
void AinsDf_ResetNormStates(const AinsDfFeatureLayout* layout, float* erb_norm_state,
                            float* unit_norm_state);

// scaled = spectrum × spectrum_scale over all bins; then per band
// P_b = (1/width_b) · Σ (re² + im²) of scaled, level_b =
// 10·RuvoMath_FastLog10(P_b + 1e−10), the running state updated with it,
// m = RuvoMath_Mean of the state and features[b] = (level_b − m) × 0.025.
void AinsDf_BandFeatures(const AinsDfFeatureLayout* layout, const RuvoSplitComplex* spectrum,
                         RuvoSplitComplex* scaled, float* erb_norm_state, float* features);

// For bins k < complex_bin_count of the scaled spectrum: the running
// magnitude state updated with |X_k|, then features_k = X_k / √(state_k +
// 1e−10).
void AinsDf_ComplexFeatures(const AinsDfFeatureLayout* layout, const RuvoSplitComplex* scaled,
                            float* unit_norm_state, RuvoSplitComplex* features);

// bin_gains[k] = Σ_b matrix[b][k] · mask[b]: each bin takes its band's gain.
void AinsDf_SpreadMask(const AinsDfFeatureLayout* layout, const float* matrix, const float* mask,
                       float* bin_gains);

#endif  // SRC_AINS_AINS_DF_FEATURES_H_
