/*
 * Decimates a range of samples to about 8 kHz for F0 estimation. The ratio comes from the rate,
 * and each end gets lag copies of its end sample plus 9 samples reflected about that end. The
 * chosen third-order IIR runs forward, then again over the reversed buffer, so the two phase
 * shifts cancel. Every r-th filtered sample is then picked on a grid anchored at the padded end.
 * The first lag/r picks, which fall in the head padding, are dropped, and ceil(n/r) picks are
 * kept. A ratio of 1 copies the samples unchanged.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_decimation.h"

#include <algorithm>
#include <cmath>

namespace tamrel::kelvora::tts {

namespace {

// w_t = e_t + a0·w(t−1) + a1·w(t−2) + a2·w(t−3);
// out_t = b0·w_t + b1·w(t−1) + b1·w(t−2) + b0·w(t−3).
struct LowPass {
  // Feedback coefficients a0 … a2 and a symmetric numerator (b0, b1, b1, b0) of a direct-form-II
  // section, which is why only two feed-forward values are stored.
  double a0, a1, a2, b0, b1;
};

// Third-order low-pass filters for the ratios 2 … 12.
constexpr LowPass kLowPasses[] = {
    {0.04115673456775719, -0.42599112459189636, 0.041037215479961225, 0.16797464681802227,
     0.5039239404540667},
    {0.9503937898323742, -0.6742914674152679, 0.15412211621346475, 0.07122194517117864,
     0.2136658355135359},
    {1.4499664446880227, -0.9894349708095058, 0.24578252340690215, 0.03671075033932261,
     0.11013225101796784},
    {1.7610939654280557, -1.2554914843859768, 0.3237186507788215, 0.021334858522387423,
     0.06400457556716227},
    {1.971535274951214, -1.4686795689225347, 0.3893908434965701, 0.013469181309343825,
     0.040407543928031475},
    {2.1225239019534703, -1.6395144861046302, 0.44469707800587366, 0.009036688268160842,
     0.027110064804482525},
    {2.2357462340187593, -1.7780899984041358, 0.4915255536596869, 0.006352276340711199,
     0.019056829022133598},
    {2.323600349175958, -1.8921545617463598, 0.5314892813372907, 0.004633116404138937,
     0.013899349212416812},
    {2.3936475118069387, -1.9873904075111861, 0.5658879979027055, 0.0034818622251927556,
     0.010445586675578267},
    {2.450743295230728, -2.06794904601978, 0.595747744383321, 0.0026822508007163792,
     0.008046752402149138},
    {2.4981398605924205, -2.1368928194784025, 0.6218751381622148, 0.0021097275904709,
     0.0063291827714127},
};

// kLowPasses has 11 entries, for ratios 2 … 12, read at index ratio − 2; this bound keeps that
// index inside the table.
constexpr int32_t kMaxRatio = 12;
// Length of the odd reflection added before the head padding and after the tail padding.
constexpr size_t kReflected = 9;

// In place, from zero state.
void Filter(const LowPass& f, std::vector<double>* x) {
  // The three delayed intermediate values start at zero on each call, so both passes begin from
  // rest.
  double w1 = 0.0, w2 = 0.0, w3 = 0.0;
  for (double& value : *x) {
    const double w = value + f.a0 * w1 + f.a1 * w2 + f.a2 * w3;
    value = f.b0 * w + f.b1 * w1 + f.b1 * w2 + f.b0 * w3;
    w3 = w2;
    w2 = w1;
    w1 = w;
  }
}

}  // namespace

int32_t F0DecimationRatio(int32_t fs) {
  const double ratio = static_cast<double>(fs) / 8000.0;
  // Rounds half away from zero: 44100 gives 5.5125, so 6; 22050 gives 2.76, so 3; 100000 gives
  // 12.5, so 13, clamped to 12; 0 gives 0, clamped to 1.
  const int64_t rounded = static_cast<int64_t>(ratio >= 0 ? ratio + 0.5 : ratio - 0.5);
  return static_cast<int32_t>(std::clamp<int64_t>(rounded, 1, kMaxRatio));
}

int32_t F0DecimationLag(int32_t ratio) {
  // Always a multiple of the ratio, so the padding is a whole number of picks: ratio 3 gives
  // ceil(46.67) · 3 = 141, and ratio 6 gives 24 · 6 = 144.
  return static_cast<int32_t>(std::ceil(140.0 / ratio)) * ratio;
}

bool DecimateForF0(std::span<const double> samples, int32_t ratio, std::vector<double>* out) {
  if (!out || ratio < 1 || ratio > kMaxRatio)
    return false;
  if (ratio == 1) {
    out->assign(samples.begin(), samples.end());
    return true;
  }
  const size_t n = samples.size();
  // For ratios 2 and above, ranges shorter than 10 samples are rejected and `out` is left as it
  // was.
  if (n < 10)
    return false;
  const size_t r = static_cast<size_t>(ratio);
  const size_t lag = static_cast<size_t>(F0DecimationLag(ratio));
  // p: lag copies of the first sample, the samples, lag copies of the last;
  // e: p with 9 samples reflected about each end value.
  const size_t length = n + 2 * lag;
  std::vector<double> e(length + 2 * kReflected);
  double* p = e.data() + kReflected;
  std::fill(p, p + lag, samples.front());
  std::copy(samples.begin(), samples.end(), p + lag);
  std::fill(p + lag + n, p + length, samples.back());
  for (size_t k = 0; k < kReflected; ++k) {
    // Odd reflection about the end value (2·p0 − p[9 − k]) keeps the slope going into the padding;
    // e[0] mirrors p[9].
    e[k] = 2.0 * p[0] - p[kReflected - k];
    e[kReflected + length + k] = 2.0 * p[length - 1] - p[length - 2 - k];
  }
  const LowPass& filter = kLowPasses[ratio - 2];
  Filter(filter, &e);
  // Filtering the reversed buffer and reversing back makes the combined response zero-phase.
  std::reverse(e.begin(), e.end());
  Filter(filter, &e);
  std::reverse(e.begin(), e.end());

  // The grid is chosen so that k = length lies on it. That pick reads e[length + 8] = p[length −
  // 1], the last padded sample, and the others step back by r. For length 300 and r 3, start is 3.
  // Picks with k up to length + 8 read into the reflected tail.
  const size_t start = length - r * ((length - 1) / r);
  // Exact division because the lag is a multiple of r: for r 3, 141 / 3 = 47 head picks are
  // skipped.
  const size_t first = lag / r;
  // ceil(n / r): 1000 samples at ratio 3 give 334 outputs.
  const size_t y_length = (n + r - 1) / r;
  std::vector<double> decimated;
  decimated.reserve(length / r + 2);
  for (size_t k = start; k < length + kReflected; k += r)
    decimated.push_back(e[k + 8]);
  // Too few picks fails before `out` is written, so a false return never leaves a partial result.
  if (decimated.size() < first + y_length)
    return false;
  out->assign(decimated.begin() + static_cast<std::ptrdiff_t>(first),
              decimated.begin() + static_cast<std::ptrdiff_t>(first + y_length));
  return true;
}

}  // namespace tamrel::kelvora::tts
