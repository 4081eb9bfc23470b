/*
 * Drives one frame for the 257-bin filters. StartProcess fills the feature rows, and it may end
 * the frame early with its own result. The subclass then runs its network and sees the score in
 * TakeScore. After that each bin gets a gain from the masked linear output. FillHighBins runs only
 * when the caller has more than 257 bins.
 */
#include "src/aiec/aiec_filter_257_bins.h"

#include <math.h>

namespace {

// The mean is taken over the quarter of the bins just below the top one.
constexpr int kHighMeanCount = kAiec257Bins / 4;
// 257 / 4 is 64, so the mean covers bins 192 to 255 and leaves out bin 256.
constexpr int kHighMeanFirst = kAiec257Bins - 1 - kHighMeanCount;

}  // namespace

AiecFilter257Bins::AiecFilter257Bins(const char* load_name, RuvoNnEngineFactory engine_factory)
    : AiecFilterBase(512, kAiec257Bins, load_name, engine_factory) {}

// By default nothing is carried from frame to frame.
void AiecFilter257Bins::TakeScore(float /*raw_score*/) {}

int AiecFilter257Bins::Process(const RuvoSplitComplex* near_end,
                               const RuvoSplitComplex* far_end,
                               const RuvoSplitComplex* linear_out,
                               const RuvoSplitComplex* echo_estimate, int bins, float* gains,
                               float* score) {
  float features[kAiecFeatureRows][kAiec257Bins];
  const float* rows[kAiecFeatureRows];
  int result = kAiecFilterDone;
  if (!StartProcess(near_end, far_end, linear_out, echo_estimate, kAiec257Bins, kAiec257Bins,
                    &features[0][0], rows, gains, score, &result)) {
    return result;
  }
  const float* mask = nullptr;
  if (!RunNetwork(rows, &mask, score))
    return InferenceFailed();

  const float raw_score = *score;
  TakeScore(raw_score);
  for (int k = 0; k < kAiec257Bins; ++k) {
    const float mr = mask[k];
    const float mi = mask[kAiec257Bins + k];
    const float xr = linear_out->re[k];
    const float xi = linear_out->im[k];
    const float yr = mr * xr - mi * xi;
    const float yi = mr * xi + mi * xr;
    const float power = xr * xr + xi * xi;
    // The epsilons keep the ratio finite on a silent bin. With power 0, a and b are both 1e-10, so
    // r = 1e-10 / 2e-10 = 0.5.
    const float a = static_cast<float>(static_cast<double>(sqrtf(yr * yr + yi * yi)) + 1e-10);
    const float b = static_cast<float>(static_cast<double>(sqrtf(power)) + 1e-10);
    const double r = static_cast<double>(a) / (static_cast<double>(b) + 1e-10);
    float ratio = static_cast<float>(r);
    if (r > 1.0)
      ratio = 1.0f;
    else if (r < 1e-10)
      ratio = 1e-10f;
    const float g = GainFactor(ratio, raw_score);
    const float gr = g * yr;
    const float gi = g * yi;
    // fminf caps the masked power at the plain power, so the gain never exceeds 1. Example: mask
    // 0.5 with a factor of 0.5 gives a gain of 0.25. A bin with zero power gives 0.
    gains[k] = sqrtf(fminf(gr * gr + gi * gi, power) / (power + 1e-10f));
  }
  if (bins > kAiec257Bins) {
    float sum = 0.0f;
    for (int k = kHighMeanFirst; k < kAiec257Bins - 1; ++k)
      sum += gains[k];
    FillHighBins(bins, sum / static_cast<float>(kHighMeanCount), raw_score, gains);
  }
  return kAiecFilterDone;
}
