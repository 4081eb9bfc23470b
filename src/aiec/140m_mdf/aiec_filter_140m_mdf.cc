/*
 * Drives the large ICCRN echo-cancellation model. ProcessFrame doubles the linear output and the
 * echo estimate, feeds them with their magnitudes to the session, and combines the returned mask
 * and complex addends into a gain per bin. The state table tells the base class which output blob
 * refreshes each carried-state input between frames. The variant stored by SetModelVariant selects
 * either a shaped, capped gain or the plain magnitude ratio.
 */
#include "src/aiec/140m_mdf/aiec_filter_140m_mdf.h"

#include <math.h>

namespace {

// The states fed to blobs 6 to 40, with the blobs that refresh them.
const AiecCarriedState kStates140m[] = {
    {6, 1387, {20, 64, 0}},     {7, 202, {2, 512, 5}},      {8, 308, {2, 512, 5}},
    {9, 1213, {2, 512, 5}},     {10, 1317, {2, 512, 5}},    {11, 345, {256, 2, 5}},
    {12, 360, {256, 16, 5}},    {13, 443, {128, 2, 5}},     {14, 458, {128, 16, 5}},
    {15, 541, {64, 2, 10}},     {16, 556, {64, 16, 10}},    {17, 639, {64, 2, 10}},
    {18, 654, {64, 16, 10}},    {19, 391, {256, 2, 5}},     {20, 406, {256, 16, 5}},
    {21, 489, {128, 2, 5}},     {22, 504, {128, 16, 5}},    {23, 587, {64, 2, 10}},
    {24, 602, {64, 16, 10}},    {25, 685, {64, 2, 10}},     {26, 700, {64, 16, 10}},
    {27, 730, {64, 2, 20}},     {28, 747, {64, 16, 20}},    {29, 816, {64, 2, 10}},
    {30, 831, {64, 16, 10}},    {31, 926, {128, 2, 5}},     {32, 941, {128, 16, 5}},
    {33, 1034, {256, 2, 5}},    {34, 1049, {256, 16, 5}},   {35, 854, {64, 2, 10}},
    {36, 869, {64, 16, 10}},    {37, 974, {128, 2, 5}},     {38, 989, {128, 16, 5}},
    {39, 1082, {256, 2, 5}},    {40, 1097, {256, 16, 5}},
};

// The mask, the imaginary addend and the real addend.
const int kOutputs140m[] = {1386, 1388, 1389};

// The counts 35 and 3 match the lengths of the two tables above.
const AiecIccrnLayout kLayout140m = {kStates140m, 35, kOutputs140m, 3, true};

// Limited to [1e-10, 1]; not a number gives 1e-10.
double LimitRatio(double r) {
  // For example, 2 gives 1, 0.3 stays 0.3, and 0 gives 1e-10.
  if (r > 1.0)
    return 1.0;
  return r >= 1e-10 ? r : 1e-10;
}

}  // namespace

void* AiecFilter140mMdf::Create(RuvoNnEngineFactory engine_factory) {
  return CreateAiecFilter<AiecFilter140mMdf>(engine_factory);
}

AiecFilter140mMdf::AiecFilter140mMdf(RuvoNnEngineFactory engine_factory)
    : AiecIccrnFilter("Large-Speech-32K-ICCRN-CF", engine_factory, kLayout140m) {}

AiecFilter140mMdf::~AiecFilter140mMdf() = default;

void AiecFilter140mMdf::SetModelVariant(int variant) {
  variant_ = variant;
}

int AiecFilter140mMdf::ProcessFrame(const RuvoSplitComplex* linear_out,
                                    const RuvoSplitComplex* echo_estimate, int bins,
                                    float* gains) {
  // The doubled spectra are kept in the two buffers because the gain loop reuses them after
  // inference.
  RuvoSplitComplex& a = first_buffer_;
  RuvoSplitComplex& b = second_buffer_;
  float linear_magnitude[kAiecIccrnBins];
  float echo_magnitude[kAiecIccrnBins];
  // Only the first kAiecIccrnBins bins are fed to the model.
  for (int k = 0; k < kAiecIccrnBins; ++k) {
    a.re[k] = 2.0f * linear_out->re[k];
    a.im[k] = 2.0f * linear_out->im[k];
    b.re[k] = 2.0f * echo_estimate->re[k];
    b.im[k] = 2.0f * echo_estimate->im[k];
    linear_magnitude[k] = 2.0f * AiecMagnitude(linear_out->re[k], linear_out->im[k]);
    echo_magnitude[k] = 2.0f * AiecMagnitude(echo_estimate->re[k], echo_estimate->im[k]);
  }
  const float* const inputs[kAiecIccrnInputs] = {a.re, a.im, b.re, b.im, linear_magnitude,
                                                 echo_magnitude};
  if (!RunSession(inputs))
    return InferenceFailed();

  const float* mask = output(0);
  const float* imaginary_addend = output(1);
  const float* real_addend = output(2);
  for (int k = 0; k < kAiecIccrnBins; ++k) {
    // The model's clean estimate: the mask scales the doubled linear output, then the addends
    // shift each part.
    const float sr = mask[k] * a.re[k] + real_addend[k];
    const float si = mask[k] * a.im[k] + imaginary_addend[k];
    const float power = a.re[k] * a.re[k] + a.im[k] * a.im[k];
    const float estimate = sr * sr + si * si;
    // Variant 1 forms r = |estimate| / |2L| limited to [1e-10, 1], then w = r^((r-1)²+1) / r, so
    // the gain comes to r^((r-1)²+1). For example, mask 0.5 with zero addends gives r = 0.5 and a
    // gain of 0.5^1.25 ≈ 0.4204.
    if (variant_ == 1) {
      const float num = static_cast<float>(static_cast<double>(sqrtf(estimate)) + 1e-10);
      const float den = static_cast<float>(static_cast<double>(sqrtf(power)) + 1e-10);
      const double r = LimitRatio(static_cast<double>(num) / (static_cast<double>(den) + 1e-10));
      const float rf = static_cast<float>(r);
      const float w = static_cast<float>(
          LimitRatio(static_cast<double>(powf(rf, (rf - 1.0f) * (rf - 1.0f) + 1.0f) / rf)));
      gains[k] = sqrtf(fminf(w * w * estimate, power) / (power + 1e-10f));
    } else {
      // Variant 0 uses the plain magnitude ratio with no cap: mask 1.5 gives 1.5, and a real
      // addend of -600 turns 2L = (600, -800) into (0, -800), which gives 0.8.
      gains[k] = sqrtf(estimate / (power + 1e-10f));
    }
  }
  // Bins past the model's range, up to both bins and bin_count(), take the last model bin's mask
  // value rather than its gain.
  for (int k = kAiecIccrnBins; k < bins && k < static_cast<int>(bin_count()); ++k)
    gains[k] = mask[kAiecIccrnBins - 1];
  return kAiecFilterDone;
}
