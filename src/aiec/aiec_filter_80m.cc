/*
 * Turns the linear output and echo estimate into the six inputs of an ICCRN model. Three carried
 * states go to blobs 6 to 8, and the output comes from blob 551. Each frame takes doubled
 * magnitudes and updates a fast and a slow smoother for each of the 1024 entries. The weighted
 * smoother level sets a normalising factor, which scales both the spectra and their magnitudes.
 * After the session runs, output 0 is copied out as the gains.
 */
#include "src/aiec/aiec_filter_80m.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

// The states fed to blobs 6 to 8, refreshed from 554, 553 and 552.
const AiecCarriedState kStates80m[] = {
    {6, 554, {32, 64, 0}},
    {7, 553, {32, 64, 0}},
    {8, 552, {32, 64, 0}},
};
const int kOutputs80m[] = {551};
const AiecIccrnLayout kLayout80m = {kStates80m, 3, kOutputs80m, 1, false};

}  // namespace

AiecFilter80m::AiecFilter80m(const char* load_name, RuvoNnEngineFactory engine_factory,
                             const float* weights)
    : AiecIccrnFilter(load_name, engine_factory, kLayout80m) {
  // Copies exactly kAiec80mEntries floats from the caller's table.
  memcpy(weights_, weights, sizeof(weights_));
}

AiecFilter80m::~AiecFilter80m() = default;

int AiecFilter80m::ProcessFrame(const RuvoSplitComplex* linear_out,
                                const RuvoSplitComplex* echo_estimate, int bins,
                                float* gains) {
  // Doubled magnitudes below `bins`, zero above.
  float linear_magnitude[kAiecIccrnBins + 1] = {};
  float echo_magnitude[kAiecIccrnBins + 1] = {};
  // Bins at or beyond the caller's count stay at zero magnitude. The normalisation reads only
  // entries 0 to 511 of each array.
  const int count = std::clamp(bins, 0, kAiecIccrnBins + 1);
  for (int k = 0; k < count; ++k) {
    linear_magnitude[k] = 2.0f * AiecMagnitude(linear_out->re[k], linear_out->im[k]);
    echo_magnitude[k] = 2.0f * AiecMagnitude(echo_estimate->re[k], echo_estimate->im[k]);
  }
  // Per-channel energy normalisation: the factor that turns each magnitude
  // into its normalised value.
  float factor[kAiec80mEntries];
  for (int j = 0; j < kAiec80mEntries; ++j) {
    const float x = j < kAiecIccrnBins ? echo_magnitude[j] : linear_magnitude[j - kAiecIccrnBins];
    // The fast smoother takes 8% of each new magnitude, the slow one 1.5%.
    fast_[j] = 0.92f * fast_[j] + 0.08f * x;
    slow_[j] = 0.985f * slow_[j] + 0.015f * x;
    // A weight of 0 uses the fast level alone, and 1 uses the slow level alone.
    const float level = fast_[j] + 1e-10f + weights_[j] * (slow_[j] - fast_[j]);
    // Multiplying by x gives sqrt(x·level^-0.3 + 2) − √2, which is 0 when x is 0.
    factor[j] = (sqrtf(x * powf(level, -0.3f) + 2.0f) - 1.4142135f) / (x + 1e-10f);
  }
  RuvoSplitComplex& u = first_buffer_;
  RuvoSplitComplex& v = second_buffer_;
  for (int k = 0; k < kAiecIccrnBins; ++k) {
    const float linear_factor = factor[kAiecIccrnBins + k];
    // The factor of 2 matches the doubled magnitudes the factor was computed from.
    u.re[k] = linear_out->re[k] * 2.0f * linear_factor;
    u.im[k] = linear_out->im[k] * 2.0f * linear_factor;
    linear_magnitude[k] *= linear_factor;
    v.re[k] = echo_estimate->re[k] * 2.0f * factor[k];
    v.im[k] = echo_estimate->im[k] * 2.0f * factor[k];
    echo_magnitude[k] *= factor[k];
  }
  const float* const inputs[kAiecIccrnInputs] = {linear_magnitude, echo_magnitude, v.im,
                                                 v.re,             u.im,           u.re};
  if (!RunSession(inputs))
    return InferenceFailed();

  // The model's output is the gains, not limited.
  const float* out = output(0);
  // All 512 gains are written whatever bins is. Bins from 512 up, within both bins and
  // bin_count(), repeat the last output.
  memcpy(gains, out, kAiecIccrnBins * sizeof(float));
  for (int k = kAiecIccrnBins; k < bins && k < static_cast<int>(bin_count()); ++k)
    gains[k] = out[kAiecIccrnBins - 1];
  return kAiecFilterDone;
}
