#include "src/vad/ruvo_pitch_analysis.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_cpu.h"
#include "src/vad/ruvo_lag_sums.h"
#include "src/vad/ruvo_lpc.h"

namespace {

constexpr int kFrame = RUVO_PITCH_FRAME;
constexpr int kLookahead = RUVO_PITCH_LOOKAHEAD;
constexpr int kSubframes = RUVO_PITCH_SUBFRAMES;
constexpr int kSubframeLength = kFrame / kSubframes;
constexpr int kMinLag = 20;
constexpr int kMaxLag = 140;
constexpr double kMaxGain = 0.45;
constexpr int kCorrLength = 60;     // Decimated samples per correlation.
constexpr int kCorrStep = kFrame / 4;  // Between the two half-frame correlations.
constexpr int kLagSpan = kMaxLag / 2 - kMinLag / 2 + 5;  // Decimated lags examined: 65.
constexpr int kBandwidth = 11;      // Half the width of the correlation surface.
constexpr int kMaxPeaks = 10;
constexpr int kDecimatedHistory = RUVO_PITCH_DECIMATED;
constexpr int kWeightingOrder = RUVO_PITCH_WEIGHTING_ORDER;
constexpr int kBufferSize = RUVO_PITCH_BUFFER;
constexpr int kDamperOrder = RUVO_PITCH_DAMPER_ORDER;
constexpr int kFractions = 8;
constexpr int kFractionOrder = 9;
constexpr double kFilterDelay = 1.5;
constexpr int kStepsPerSubframe = 5;
constexpr int kStepLength = kSubframeLength / kStepsPerSubframe;

// ---- High-pass, weighting and whitening ----

// Zeros 0.998·e^(±2πi·35/8000), poles 0.94·e^(±2πi·140/8000).
void PitchHighpass(const double* in, double* out, double* state, int n) {
  for (int k = 0; k < n; ++k) {
    out[k] = in[k] + state[1];
    state[1] = state[0] - 1.99524591718270 * in[k] + 1.86864659625574 * out[k];
    state[0] = 0.99600400000000 * in[k] - 0.88360000000000 * out[k];
  }
}

// y = x / A(z) in place; the state is in data[−1 … −order].
void PitchAllPole(double* data, const double* a, int n, int order) {
  if (a[0] > 0.9999 && a[0] < 1.0001) {
    for (int i = 0; i < n; ++i) {
      double sum = a[1] * data[i - 1];
      for (int k = 2; k <= order; ++k)
        sum += a[k] * data[i - k];
      data[i] -= sum;
    }
  } else {
    const double scale = 1.0 / a[0];
    for (int i = 0; i < n; ++i) {
      data[i] *= scale;
      for (int k = 1; k <= order; ++k)
        data[i] -= scale * a[k] * data[i - k];
    }
  }
}

// y = A(z)·x; the state is in in[−1 … −order].
void PitchAllZero(const double* in, const double* a, int n, int order, double* out) {
  for (int i = 0; i < n; ++i) {
    double sum = in[i] * a[0];
    for (int k = 1; k <= order; ++k)
      sum += a[k] * in[i - k];
    out[i] = sum;
  }
}

void PitchZeroPole(const double* in, const double* zeros, const double* poles, int n, int order,
                   double* out) {
  PitchAllZero(in, zeros, n, order, out);
  PitchAllPole(out, poles, n, order);
}

// The weighted signal A(z)/A(z/0.9)·x and the whitened signal A(z/0.9)·x,
// A from a windowed LPC analysis per subframe.
void PitchWeightingFilter(const double* in, double* weighted, double* whitened,
                          RuvoWeightingFilterState* w) {
  double history[kFrame + kFrame];
  memcpy(history, w->buffer, sizeof(w->buffer));
  memcpy(history + kFrame, in, sizeof(double) * kFrame);
  memcpy(w->buffer, history + kFrame, sizeof(w->buffer));

  double weighted_buffer[kFrame + kWeightingOrder], whitened_buffer[kFrame + kWeightingOrder];
  for (int k = 0; k < kWeightingOrder; ++k) {
    weighted_buffer[k] = w->weighted_state[k];
    whitened_buffer[k] = w->whitened_state[k];
  }
  const double* input = history + kFrame;
  for (int n = 0; n < kSubframes; ++n) {
    // The 240 samples that end with this subframe.
    const int start = kFrame + (n + 1) * kSubframeLength - kFrame;
    double windowed[kFrame];
    for (int k = 0; k < kFrame; ++k)
      windowed[k] = w->window[k] * history[start + k];
    double r[kWeightingOrder + 1], reflection[kWeightingOrder + 1];
    double a[kWeightingOrder + 1], expanded[kWeightingOrder + 1];
    RuvoLpc_AutoCorr(r, windowed, kFrame, kWeightingOrder);
    r[0] = 1.01 * r[0] + 1.0;  // White-noise correction.
    RuvoLpc_LevinsonDurbin(a, reflection, r, kWeightingOrder);
    double chirp = 0.9;
    expanded[0] = a[0];
    for (int k = 1; k <= kWeightingOrder; ++k) {
      expanded[k] = chirp * a[k];
      chirp *= 0.9;
    }
    PitchZeroPole(input, a, expanded, kSubframeLength, kWeightingOrder,
                  weighted_buffer + kWeightingOrder + n * kSubframeLength);
    // Over the unit polynomial, whose feedback only subtracts zeros: the
    // zeros alone give the same values (a zero may keep a sign it lost).
    PitchAllZero(input, expanded, kSubframeLength, kWeightingOrder,
                 whitened_buffer + kWeightingOrder + n * kSubframeLength);
    input += kSubframeLength;
  }
  for (int k = 0; k < kWeightingOrder; ++k) {
    w->weighted_state[k] = weighted_buffer[kFrame + k];
    w->whitened_state[k] = whitened_buffer[kFrame + k];
  }
  memcpy(weighted, weighted_buffer + kWeightingOrder, sizeof(double) * kFrame);
  memcpy(whitened, whitened_buffer + kWeightingOrder, sizeof(double) * kFrame);
}

// ---- Initial estimate ----

// Two all-pass sections in a row on one sample; the states in s[0 … 1].
inline double PitchDecimatorAllPass(double x, const double* factors, double* s) {
  for (int j = 0; j < 2; ++j) {
    const double y = s[j] + factors[j] * x;
    s[j] = -factors[j] * y + x;
    x = y;
  }
  return x;
}

// Halves the rate: even samples through one all-pass pair, odd samples
// (one sample late) through the other, each output the sum of the two. The
// four sections' recursions run side by side, each over its samples in order.
void PitchDecimate(const double* in, double* state, int n, double* out) {
  static const double kUpper[2] = {0.0347, 0.3826};
  static const double kLower[2] = {0.1544, 0.744};
  double upper[2] = {state[0], state[1]};
  double lower[2] = {state[2], state[3]};
  double previous = state[4];
  for (int i = 0; i < n / 2; ++i) {
    const double even = PitchDecimatorAllPass(previous, kLower, lower);
    const double odd = PitchDecimatorAllPass(in[2 * i], kUpper, upper);
    previous = in[2 * i + 1];
    out[i] = even + odd;
  }
  state[0] = upper[0];
  state[1] = upper[1];
  state[2] = lower[0];
  state[3] = lower[1];
  state[4] = previous;
}

// Normalised correlations of the 60 newest samples with the lags of the
// decimated range, longest lag first.
void PitchCorrelate(const double* in, double* out) {
  const double* x = in + kMaxLag / 2 + 2;
  double energy = 1e-13, sum = 0.0;
  for (int n = 0; n < kCorrLength; ++n) {
    energy += in[n] * in[n];
    sum += x[n] * in[n];
  }
  out[kLagSpan - 1] = sum / sqrt(energy);
  // The lags' sums 32 at a time: each runs over n in order, and their
  // chains of additions overlap.
  constexpr int kLagsPerPass = 32;
  static_assert((kLagSpan - 1) % kLagsPerPass == 0, "lags 1 ... 64 in two passes");
  double sums[kLagSpan];
  for (int k = 1; k < kLagSpan; k += kLagsPerPass)
    RuvoLagSums<kLagsPerPass / 4>(x, in + k, kCorrLength, sums + k);
  for (int k = 1; k < kLagSpan; ++k) {
    energy -= in[k - 1] * in[k - 1];
    energy += in[kCorrLength + k - 1] * in[kCorrLength + k - 1];
    out[kLagSpan - 1 - k] = sums[k] / sqrt(energy);
  }
}

constexpr double kPeakWindow[8] = {-0.00067556028640, 0.02184247643159, -0.12203175715679,
                                   0.60086484101160,  0.60086484101160, -0.12203175715679,
                                   0.02184247643159,  -0.00067556028640};

// The value half-way between p[0] and p[1] by the interpolation window.
double PitchHalfway(const double* p) {
  double v = kPeakWindow[0] * p[-3];
  for (int k = 1; k < 8; ++k)
    v += kPeakWindow[k] * p[k - 3];
  return v;
}

// 2-D parabolic fit around T[1][1]; moves x and y to the fitted peak (a step
// of norm at most 1) and returns its value.
double PitchParabolicPeak(const double t[3][3], double* x, double* y) {
  const double c = t[1][1];
  const double b0 = 0.5 * (t[1][2] + t[2][1] - t[0][1] - t[1][0]);
  const double b1 = 0.5 * (t[1][0] + t[2][1] - t[0][1] - t[1][2]);
  double a01 = -0.5 * (t[0][1] + t[2][1] - t[1][0] - t[1][2]);
  const double t1 = 0.5 * (t[0][0] + t[2][2]) - c;
  const double t2 = 0.5 * (t[2][0] + t[0][2]) - c;
  const double d = (t[0][1] + t[1][2] + t[1][0] + t[2][1]) - 4.0 * c - t1 - t2;
  double a00 = -t1 - 0.5 * d;
  double a11 = -t2 - 0.5 * d;
  if (a00 < 1e-7 || (a00 * a11 - a01 * a01) < 1e-7)
    return c;
  // Cholesky factor, then [x; y] += −0.5·inv(A)·b.
  a00 = sqrt(a00);
  a01 = a01 / a00;
  a11 = sqrt(a11 - a01 * a01);
  const double u = b0 / a00;
  const double v = (b1 - u * a01) / a11;
  double delta2 = v / a11;
  double delta1 = 0.5 * (u - delta2 * a01) / a00;
  delta2 *= 0.5;
  const double norm = delta1 * delta1 + delta2 * delta2;
  if (norm > 1.0) {
    delta1 /= norm;
    delta2 /= norm;
  }
  *x += delta1;
  *y += delta2;
  return 0.5 * (b0 * delta1 + b1 * delta2) + c;
}

// The correlation surface: rows of kLagSpan + 4 values, row r pairing the
// first half's lag with the second half's lag shifted by kBandwidth − r;
// 10 zeros in front for the interpolation window.
constexpr int kRow = kLagSpan + 4;
constexpr int kRows = 2 * kBandwidth + 3;

double PitchClampLag(double lag) {
  if (lag < kMinLag)
    return kMinLag;
  if (lag > kMaxLag)
    return kMaxLag;
  return lag;
}

// log(k + 8) for the decimated lags k = 0 … 64, computed once.
struct PitchLogLagTable {
  double values[kLagSpan];
};

const double* PitchLogLags() {
  static const PitchLogLagTable table = [] {
    PitchLogLagTable t;
    for (int k = 0; k < kLagSpan; ++k)
      t.values[k] = log(static_cast<double>(k + (kMinLag / 2 - 2)));
    return t;
  }();
  return table.values;
}

// The weights of the correlation surface's rows m and 2·kBandwidth − m at
// step k (k < kLagSpan − kBandwidth + m), computed once: the rows' scale
// times r·(2 − r), r the ratio of the two halves' lags.
struct PitchSurfaceWeightTable {
  double values[kBandwidth][kLagSpan];
};

const PitchSurfaceWeightTable& PitchSurfaceWeights() {
  static const PitchSurfaceWeightTable table = [] {
    PitchSurfaceWeightTable t = {};
    for (int m = 0; m < kBandwidth; ++m) {
      const double scale = m == 0 ? 0.2 : m == 1 ? 0.9 : 1.0;
      for (int k = 0; k < kLagSpan - kBandwidth + m; ++k) {
        // The lags' indices in the two halves: k and kBandwidth − m + k.
        const double ratio =
            static_cast<double>(k + 12) / static_cast<double>(kBandwidth - m + k + 12);
        t.values[m][k] = scale * ratio * (2.0 - ratio);
      }
    }
    return t;
  }();
  return table;
}

void PitchInitialEstimate(const double* in, double old_lag, double old_gain,
                          RuvoPitchAnalysis* state, double* lags) {
  constexpr int kOld = kDecimatedHistory;  // Where the new decimated samples start.
  constexpr int kNew = kOld + kFrame / 2;  // Where they end.
  double decimated[kCorrLength + kCorrStep + kMaxLag / 2 + 2];
  memcpy(decimated, state->decimated, sizeof(double) * kOld);
  PitchDecimate(in, state->decimator_state, kFrame, decimated + kOld);
  for (int k = kOld; k < kNew; ++k)
    decimated[k] += 0.75 * decimated[k - 1] - 0.25 * decimated[k - 2];
  memcpy(state->decimated, decimated + kFrame / 2, sizeof(double) * kOld);

  double first[kLagSpan], second[kLagSpan];
  PitchCorrelate(decimated, first);
  PitchCorrelate(decimated + kCorrStep, second);

  // Bias the first half towards the previous lag.
  const double log_lag = log(0.5 * old_lag);
  double gain_bias = 4.0 * old_gain * old_gain;
  if (gain_bias > 0.8)
    gain_bias = 0.8;
  const double* log_lags = PitchLogLags();
  for (int k = 0; k < kLagSpan; ++k) {
    const double ratio = log_lags[k] - log_lag;
    first[k] *= 1.0 + gain_bias * exp(-5.0 * ratio * ratio);
  }
  static const double kTaper[3] = {0.2, 0.5, 0.98};
  for (int k = 0; k < 3; ++k) {
    first[k] *= kTaper[k];
    second[k] *= kTaper[k];
    first[kLagSpan - 1 - k] *= kTaper[k];
    second[kLagSpan - 1 - k] *= kTaper[k];
  }

  double storage[10 + kRows * kRow];
  memset(storage, 0, sizeof(storage));
  double* const surface = storage + 10;
  double best = 0.0;
  int best_at = 0;
  auto put = [&](int at, double value) {
    surface[at] = value;
    if (value > best) {
      best = value;
      best_at = at;
    }
  };
  // Middle row: equal lags in both halves.
  for (int k = 0; k < kLagSpan; ++k)
    put(kBandwidth * kRow + 2 + k, first[k] + second[k]);
  // Rows m and 2·kBandwidth − m, weighted down towards the outermost rows.
  const PitchSurfaceWeightTable& weights = PitchSurfaceWeights();
  for (int m = 0; m < kBandwidth; ++m) {
    int i1 = 0, i2 = kBandwidth - m;
    for (int k = 0; k < kLagSpan - kBandwidth + m; ++k) {
      const double adjust = weights.values[m][k];
      put(m * kRow + 2 + k, adjust * (first[i1] + second[i2]));
      put((2 * kBandwidth - m) * kRow + kBandwidth + 2 - m + k, adjust * (first[i2] + second[i1]));
      ++i1;
      ++i2;
    }
  }

  // Peaks: above 0.6 of the maximum and above their diagonal neighbours.
  const double threshold = 0.6 * best;
  int peaks[kMaxPeaks];
  int peak_count = 0;
  // Every comparison made (all read inside the surface): one rarely taken
  // branch per value instead of a hard-to-predict one per comparison.
  auto is_peak = [&](int at) {
    const double v = surface[at];
    return (v > threshold) & (v > surface[at - (kRow + 1)]) & (v > surface[at - kRow]) &
           (v > surface[at + kRow]) & (v > surface[at + (kRow + 1)]);
  };
  // The same comparisons for four neighbouring values at once.
  auto any_peak_of_four = [&](int at) {
    RuvoLagVector v, n[4];
    memcpy(&v, surface + at, sizeof(v));
    memcpy(&n[0], surface + at - (kRow + 1), sizeof(v));
    memcpy(&n[1], surface + at - kRow, sizeof(v));
    memcpy(&n[2], surface + at + kRow, sizeof(v));
    memcpy(&n[3], surface + at + (kRow + 1), sizeof(v));
    const RuvoLagVector t = {threshold, threshold, threshold, threshold};
    const auto peak = (v > t) & (v > n[0]) & (v > n[1]) & (v > n[2]) & (v > n[3]);
    return (peak[0] | peak[1] | peak[2] | peak[3]) != 0;
  };
  for (int m = 1; m < 2 * kBandwidth && peak_count < kMaxPeaks; ++m) {
    const int begin = m <= kBandwidth ? 2 : 2 + m - kBandwidth;
    const int end = m <= kBandwidth ? kLagSpan - kBandwidth - 2 + m : kLagSpan - 2;
    for (int k = begin; k < end && peak_count < kMaxPeaks;) {
      const int at = m * kRow + 2 + k;
      if (k + 4 <= end && !any_peak_of_four(at)) {
        k += 4;  // none of the four is a peak
        continue;
      }
      if (is_peak(at))
        peaks[peak_count++] = at;
      ++k;
    }
  }

  double lag1, lag2;
  if (peak_count > 0) {
    double values[kMaxPeaks], lags1[kMaxPeaks], lags2[kMaxPeaks];
    for (int p = 0; p < peak_count; ++p) {
      const int at = peaks[p];
      const double* s = surface;
      const double ia = PitchHalfway(s + at - (kRow + 1));
      const double ib = PitchHalfway(s + at - 1);
      const double ic = PitchHalfway(s + at);
      const double id = PitchHalfway(s + at + kRow);
      const double centre = s[at];
      double top = ia;
      if (ib > top) top = ib;
      if (ic > top) top = ic;
      if (id > top) top = id;
      const int row = at / kRow;
      lags1[p] = static_cast<double>((at - row * kRow) + kMinLag / 2 - 4);
      lags2[p] = lags1[p] + kBandwidth - row;
      double t[3][3];
      if (centre > top) {
        t[0][0] = s[at - (kRow + 1)];
        t[2][0] = s[at - kRow];
        t[1][1] = centre;
        t[0][2] = s[at + kRow];
        t[2][2] = s[at + (kRow + 1)];
        t[1][0] = ia;
        t[0][1] = ib;
        t[2][1] = ic;
        t[1][2] = id;
      } else if (ia == top) {
        lags1[p] -= 0.5;
        lags2[p] += 0.5;
        t[0][0] = PitchHalfway(s + at - 2 * (kRow + 1));
        t[2][0] = PitchHalfway(s + at - (2 * kRow + 1));
        t[1][1] = ia;
        t[0][2] = ib;
        t[2][2] = ic;
        t[1][0] = s[at - (2 * kRow + 1)];
        t[0][1] = s[at - (kRow + 1)];
        t[2][1] = s[at - kRow];
        t[1][2] = centre;
      } else if (ib == top) {
        lags1[p] -= 0.5;
        lags2[p] -= 0.5;
        t[0][0] = PitchHalfway(s + at - (kRow + 2));
        t[2][0] = ia;
        t[1][1] = ib;
        t[0][2] = PitchHalfway(s + at + (kRow - 1));
        t[2][2] = id;
        t[1][0] = s[at - (kRow + 1)];
        t[0][1] = s[at - 1];
        t[2][1] = centre;
        t[1][2] = s[at + kRow];
      } else if (ic == top) {
        lags1[p] += 0.5;
        lags2[p] += 0.5;
        t[0][0] = ia;
        t[2][0] = PitchHalfway(s + at - kRow);
        t[1][1] = ic;
        t[0][2] = id;
        t[2][2] = PitchHalfway(s + at + (kRow + 1));
        t[1][0] = s[at - kRow];
        t[0][1] = centre;
        t[2][1] = s[at + 1];
        t[1][2] = s[at + (kRow + 1)];
      } else {
        lags1[p] += 0.5;
        lags2[p] -= 0.5;
        t[0][0] = ib;
        t[2][0] = ic;
        t[1][1] = id;
        t[0][2] = PitchHalfway(s + at + 2 * kRow);
        t[2][2] = PitchHalfway(s + at + (2 * kRow + 1));
        t[1][0] = centre;
        t[0][1] = s[at + kRow];
        t[2][1] = s[at + (kRow + 1)];
        t[1][2] = s[at + (2 * kRow + 1)];
      }
      values[p] = PitchParabolicPeak(t, &lags1[p], &lags2[p]);
    }
    // The highest peak after a bias towards short lags.
    double top = 0.0;
    int chosen = 0;
    for (int p = 0; p < peak_count; ++p) {
      const double v = values[p] * pow(0.85, log(lags1[p] + lags2[p]));
      if (v > top) {
        top = v;
        chosen = p;
      }
    }
    lag1 = PitchClampLag(2.0 * lags1[chosen]);
    lag2 = PitchClampLag(2.0 * lags2[chosen]);
  } else {
    const int row = best_at / kRow;
    const double l1 = static_cast<double>((best_at - row * kRow) + kMinLag / 2 - 4);
    lag1 = PitchClampLag(l1);
    lag2 = PitchClampLag(l1 + kBandwidth - row);
  }
  lags[0] = lag1;
  lags[1] = lag1;
  lags[2] = lag2;
  lags[3] = lag2;
}

// ---- Pitch pre-filter ----

constexpr double kDamper[kDamperOrder] = {-0.07, 0.25, 0.64, 0.25, -0.07};

// Fractional-lag interpolation, one row per eighth of a sample.
constexpr double kFractionTable[kFractions][kFractionOrder] = {
    {-0.02239172458614, 0.06653315052934, -0.16515880017569, 0.60701333734125, 0.64671399919202,
     -0.20249000396417, 0.09926548334755, -0.04765933793109, 0.01754159521746},
    {-0.01985640750434, 0.05816126837866, -0.13991265473714, 0.44560418147643, 0.79117042386876,
     -0.20266133815188, 0.09585268418555, -0.04533310458084, 0.01654127246314},
    {-0.01463300534216, 0.04229888475060, -0.09897034715253, 0.28284326017787, 0.90385267956632,
     -0.16976950138649, 0.07704272393639, -0.03584218578311, 0.01295781500709},
    {-0.00764851320885, 0.02184035544377, -0.04985561057281, 0.13083306574393, 0.97545011664662,
     -0.10177807997561, 0.04400901776474, -0.02010737175166, 0.00719783432422},
    {-0.00000000000000, 0.00000000000000, -0.00000000000001, 0.00000000000001, 0.99999999999999,
     0.00000000000001, -0.00000000000001, 0.00000000000000, -0.00000000000000},
    {0.00719783432422, -0.02010737175166, 0.04400901776474, -0.10177807997562, 0.97545011664663,
     0.13083306574393, -0.04985561057280, 0.02184035544377, -0.00764851320885},
    {0.01295781500710, -0.03584218578312, 0.07704272393640, -0.16976950138650, 0.90385267956634,
     0.28284326017785, -0.09897034715252, 0.04229888475059, -0.01463300534216},
    {0.01654127246315, -0.04533310458085, 0.09585268418557, -0.20266133815190, 0.79117042386878,
     0.44560418147640, -0.13991265473712, 0.05816126837865, -0.01985640750433}};

enum PitchFilterMode { kPitchPre = 0, kPitchPreLookahead = 2, kPitchPreGains = 3 };

constexpr int kFilterOutput = kFrame + kLookahead;

// The filter while it runs over one block.
struct PitchFilterRun {
  double buffer[kFrame + kBufferSize + kLookahead];
  double damper[kDamperOrder];
  const double* fraction;
  double gain;
  double lag;
  int lag_offset;
  int subframe;
  PitchFilterMode mode;
  int samples;
  int index;
  // Gain-derivative mode: a damper per subframe gain and each gain's share.
  double damper_dg[kSubframes][kDamperOrder];
  double gain_share[kSubframes];
};

constexpr int kDamperHistory = kDamperOrder - 1;

// A damper's inputs for a run of samples: its previous inputs, oldest first,
// then the run's.
struct PitchDamperInputs {
  double x[kDamperHistory + kFilterOutput];
  double* run() { return x + kDamperHistory; }
};

// `state` holds the damper's last inputs, newest first.
void PitchDamperLoad(const double* state, PitchDamperInputs* d) {
  for (int m = 0; m < kDamperHistory; ++m)
    d->x[kDamperHistory - 1 - m] = state[m];
}

// The state after `count` inputs as the sample-by-sample shift leaves it.
void PitchDamperStore(const PitchDamperInputs& d, int count, double* state) {
  for (int m = 0; m < kDamperOrder; ++m)
    state[m] = d.x[kDamperHistory + count - 1 - m];
}

// Four samples' values side by side: each lane's sum runs over the taps in
// the order of the one-sample loop, so with its bits.
inline __attribute__((always_inline)) void PitchLoad(RuvoLagVector* v, const double* p) {
  memcpy(v, p, sizeof(*v));
}

inline __attribute__((always_inline)) void PitchStore(double* p, const RuvoLagVector& v) {
  memcpy(p, &v, sizeof(v));
}

// Σ_m taps[i + m]·fraction[m], m rising, for i = 0 … count − 1.
inline void PitchInterpolate(const double* taps, const double* fraction, int count,
                             double* sums) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    RuvoLagVector sum = {}, t;
    for (int m = 0; m < kFractionOrder; ++m) {
      PitchLoad(&t, taps + i + m);
      sum += t * fraction[m];
    }
    PitchStore(sums + i, sum);
  }
  for (; i < count; ++i) {
    double sum = 0.0;
    for (int m = 0; m < kFractionOrder; ++m)
      sum += taps[i + m] * fraction[m];
    sums[i] = sum;
  }
}

// `count` samples from f->index on whose interpolation taps all lie before
// f->index (so the samples are independent of each other), with the sums of
// the one-sample-at-a-time recursion in the same order: loops over the
// samples run four side by side.
void PitchFilterRunSamples(const double* in, PitchFilterRun* f, int count, double* out,
                           double (*out_dg)[kFilterOutput]) {
  const int index = f->index;
  const double* fraction = f->fraction;
  const double* taps = f->buffer + index + kBufferSize - f->lag_offset;
  double sums[kFilterOutput];
  PitchInterpolate(taps, fraction, count, sums);
  if (f->mode == kPitchPreGains) {
    const int lag_index = index - f->lag_offset;
    for (int j = 0; j < kSubframes; ++j) {
      double* state = f->damper_dg[j];
      if (j > f->subframe) {
        // Not written yet: the shift spreads the newest value.
        for (int m = kDamperOrder - 1; m > 0; --m)
          state[m] = state[m - count > 0 ? m - count : 0];
        continue;
      }
      PitchDamperInputs d;
      PitchDamperLoad(state, &d);
      const double share = f->gain_share[j];
      const double* dg = out_dg[j];
      int i = 0;
      if (lag_index >= 0) {
        // Every tap inside the block.
        for (; i + 4 <= count; i += 4) {
          RuvoLagVector sum2 = {}, t, x;
          for (int m = kFractionOrder - 1; m >= 0; --m) {
            PitchLoad(&t, dg + lag_index + i + m);
            sum2 += t * fraction[m];
          }
          PitchLoad(&x, sums + i);
          PitchStore(d.run() + i, share * x + f->gain * sum2);
        }
      }
      for (; i < count; ++i) {
        // Derivative samples before the block count as zero.
        const int first_tap = lag_index + i < 0 ? -(lag_index + i) : 0;
        double sum2 = 0.0;
        for (int m = kFractionOrder - 1; m >= first_tap; --m)
          sum2 += dg[lag_index + i + m] * fraction[m];
        d.run()[i] = share * sums[i] + f->gain * sum2;
      }
      i = 0;
      for (; i + 4 <= count; i += 4) {
        RuvoLagVector v = {}, t;
        for (int m = 0; m < kDamperOrder; ++m) {
          PitchLoad(&t, d.run() + i - m);
          v -= t * kDamper[m];
        }
        PitchStore(out_dg[j] + index + i, v);
      }
      for (; i < count; ++i) {
        double v = 0.0;
        for (int m = 0; m < kDamperOrder; ++m)
          v -= d.run()[i - m] * kDamper[m];
        out_dg[j][index + i] = v;
      }
      PitchDamperStore(d, count, state);
    }
  }
  PitchDamperInputs d;
  PitchDamperLoad(f->damper, &d);
  for (int i = 0; i < count; ++i)
    d.run()[i] = f->gain * sums[i];
  double* buffer = f->buffer + index + kBufferSize;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    RuvoLagVector damped = {}, t, x;
    for (int m = 0; m < kDamperOrder; ++m) {
      PitchLoad(&t, d.run() + i - m);
      damped += t * kDamper[m];
    }
    PitchLoad(&x, in + index + i);
    const RuvoLagVector y = x - damped;
    PitchStore(out + index + i, y);
    PitchStore(buffer + i, x + y);
  }
  for (; i < count; ++i) {
    double damped = 0.0;
    for (int m = 0; m < kDamperOrder; ++m)
      damped += d.run()[i - m] * kDamper[m];
    out[index + i] = in[index + i] - damped;
    buffer[i] = in[index + i] + out[index + i];
  }
  PitchDamperStore(d, count, f->damper);
  f->index += count;
}

void PitchFilterSegment(const double* in, PitchFilterRun* f, double* out,
                        double (*out_dg)[kFilterOutput]) {
  // Up to `ahead` samples in a row read only samples written before the
  // first of them.
  const int ahead = f->lag_offset - (kFractionOrder - 1);
  for (int done = 0; done < f->samples;) {
    const int rest = f->samples - done;
    const int count = ahead > 1 ? (ahead < rest ? ahead : rest) : 1;
    PitchFilterRunSamples(in, f, count, out, out_dg);
    done += count;
  }
}

void PitchFilterUpdate(PitchFilterRun* f) {
  f->lag_offset = static_cast<int>(lrint(f->lag + kFilterDelay + 0.5));
  const double fraction = f->lag_offset - (f->lag + kFilterDelay);
  f->fraction = kFractionTable[lrint(kFractions * fraction - 0.5)];
  if (f->mode == kPitchPreGains) {
    f->gain_share[f->subframe] += 0.2;
    if (f->gain_share[f->subframe] > 1.0)
      f->gain_share[f->subframe] = 1.0;
    if (f->subframe > 0)
      f->gain_share[f->subframe - 1] -= 0.2;
  }
}

// Filters a block (and in the look-ahead modes its 24 look-ahead samples)
// with the lag and gain moving from the previous values in 5 steps per
// subframe. The gain-derivative mode leaves the state untouched and writes each
// derivative from its subframe on (the caller zeroes the samples before).
void PitchFilterFrame(const double* in, RuvoPitchFilterState* state, const double* lags,
                      const double* gains, PitchFilterMode mode, double* out,
                      double (*out_dg)[kFilterOutput]) {
  PitchFilterRun f;
  f.index = 0;
  f.lag_offset = 0;
  f.mode = mode;
  memcpy(f.buffer, state->buffer, sizeof(state->buffer));
  memset(f.buffer + kBufferSize, 0, sizeof(f.buffer) - sizeof(state->buffer));
  memcpy(f.damper, state->damper, sizeof(state->damper));
  if (mode == kPitchPreGains) {
    memset(f.gain_share, 0, sizeof(f.gain_share));
    memset(f.damper_dg, 0, sizeof(f.damper_dg));
  }
  double old_lag = state->previous_lag;
  double old_gain = state->previous_gain;
  // No interpolation across a big lag step.
  if (lags[0] > 1.5 * old_lag || lags[0] < 0.67 * old_lag) {
    old_lag = lags[0];
    old_gain = gains[0];
    if (mode == kPitchPreGains)
      f.gain_share[0] = 1.0;
  }
  f.samples = kStepLength;
  for (int m = 0; m < kSubframes; ++m) {
    f.subframe = m;
    const double lag_delta = (lags[m] - old_lag) / kStepsPerSubframe;
    const double gain_delta = (gains[m] - old_gain) / kStepsPerSubframe;
    f.lag = old_lag;
    f.gain = old_gain;
    old_lag = lags[m];
    old_gain = gains[m];
    for (int n = 0; n < kStepsPerSubframe; ++n) {
      f.gain += gain_delta;
      f.lag += lag_delta;
      PitchFilterUpdate(&f);
      PitchFilterSegment(in, &f, out, out_dg);
    }
  }
  if (mode != kPitchPreGains) {
    memcpy(state->buffer, f.buffer + kFrame, sizeof(state->buffer));
    memcpy(state->damper, f.damper, sizeof(state->damper));
    state->previous_lag = old_lag;
    state->previous_gain = old_gain;
  }
  if (mode == kPitchPreGains || mode == kPitchPreLookahead) {
    f.subframe = kSubframes - 1;
    f.samples = kLookahead;
    PitchFilterSegment(in, &f, out, out_dg);
  }
}

// The symmetric gain-fluctuation weights over the previous gain and the four
// new ones.
constexpr double kFluctuation[5][5] = {
    {0.29714285714286, -0.30857142857143, -0.05714285714286, 0.05142857142857, 0.01714285714286},
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429, 0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857, -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571, -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143, 0.29714285714286}};

void PitchFilterInit(RuvoPitchFilterState* f) {
  memset(f, 0, sizeof(*f));
  f->previous_lag = 50.0;
}

}  // namespace

void RuvoPitchAnalysis_Init(RuvoPitchAnalysis* state) {
  memset(state, 0, sizeof(*state));
  PitchFilterInit(&state->weighted_filter);
  PitchFilterInit(&state->filter);
  // sin²(π·(a·t/240 + (1 − a)·t²/240²)), a = 0.3 the window's asymmetry,
  // evaluated as the reference does so that the values match to the bit.
  const double asymmetry = 0.3;
  const double step = 1.0 / kFrame;
  const double step2 = step * step;
  double t = 0.5;
  for (int k = 0; k < kFrame; ++k) {
    double phase = asymmetry * t * step + (1 - asymmetry) * t * t * step2;
    phase *= 3.14159265;
    const double s = sin(phase);
    state->weighting.window[k] = s * s;
    t += 1.0;
  }
}

namespace {

// RuvoPitchAnalysis_Process, inlined into each of its two forms.
inline __attribute__((always_inline)) void PitchAnalysisProcess(RuvoPitchAnalysis* state,
                                                                const double* in, double* out,
                                                                double* lags, double* gains) {
  double high_passed[kFrame], weighted[kFrame], whitened[kFrame + kLookahead];
  PitchHighpass(in, high_passed, state->high_pass_state, kFrame);
  memcpy(whitened, state->whitened, sizeof(state->whitened));
  PitchWeightingFilter(high_passed, weighted, whitened + kLookahead, &state->weighting);
  memcpy(state->whitened, whitened + kFrame, sizeof(state->whitened));

  const double old_lag = state->weighted_filter.previous_lag;
  const double old_gain = state->weighted_filter.previous_gain;
  PitchInitialEstimate(weighted, old_lag, old_gain, state, lags);

  double energy = 0.0;
  for (int k = 0; k < kFilterOutput; ++k)
    energy += whitened[k] * whitened[k];
  // Weights of the output energy, the gain fluctuation and the gain itself.
  const double w_energy = 1.0 / energy;
  const double w_gain = 0.005;
  const double w_fluctuation = 3.0;

  for (int k = 0; k < kSubframes; ++k)
    gains[k] = 0.6 * kMaxGain;
  // Two Gauss-Newton iterations.
  double filtered[kFilterOutput];
  // Derivative j is written from its subframe's first sample on, before
  // anything reads there; the samples before it stay zero.
  double derivative[kSubframes][kFilterOutput];
  for (int n = 1; n < kSubframes; ++n)
    memset(derivative[n], 0, sizeof(double) * n * kSubframeLength);
  for (int iteration = 0; iteration < 2; ++iteration) {
    PitchFilterFrame(whitened, &state->weighted_filter, lags, gains, kPitchPreGains, filtered,
                     derivative);
    // The fourteen correlations in one pass, in registers: each sum still
    // runs over n in order, but their chains of additions overlap.
    static_assert(kSubframes == 4, "four gains");
    double g0 = 0.0, g1 = 0.0, g2 = 0.0, g3 = 0.0;
    double h00 = 0.0, h10 = 0.0, h11 = 0.0, h20 = 0.0, h21 = 0.0, h22 = 0.0;
    double h30 = 0.0, h31 = 0.0, h32 = 0.0, h33 = 0.0;
    for (int n = 0; n < kFilterOutput; ++n) {
      const double e = filtered[n];
      const double d0 = derivative[0][n];
      const double d1 = derivative[1][n];
      const double d2 = derivative[2][n];
      const double d3 = derivative[3][n];
      g0 += e * d0;
      g1 += e * d1;
      g2 += e * d2;
      g3 += e * d3;
      h00 += d0 * d0;
      h10 += d0 * d1;
      h11 += d1 * d1;
      h20 += d0 * d2;
      h21 += d1 * d2;
      h22 += d2 * d2;
      h30 += d0 * d3;
      h31 += d1 * d3;
      h32 += d2 * d3;
      h33 += d3 * d3;
    }
    double grad[kSubframes] = {g0 * w_energy, g1 * w_energy, g2 * w_energy, g3 * w_energy};
    double h[kSubframes][kSubframes];
    h[0][0] = h00 * w_energy;
    h[1][0] = h10 * w_energy;
    h[1][1] = h11 * w_energy;
    h[2][0] = h20 * w_energy;
    h[2][1] = h21 * w_energy;
    h[2][2] = h22 * w_energy;
    h[3][0] = h30 * w_energy;
    h[3][1] = h31 * w_energy;
    h[3][2] = h32 * w_energy;
    h[3][3] = h33 * w_energy;
    for (int k = 0; k < kSubframes; ++k) {
      double sum = kFluctuation[k + 1][0] * old_gain;
      for (int m = 0; m < kSubframes; ++m)
        sum += kFluctuation[k + 1][m + 1] * gains[m];
      grad[k] += sum * w_fluctuation;
    }
    for (int k = 0; k < kSubframes; ++k) {
      for (int m = 0; m <= k; ++m)
        h[k][m] += kFluctuation[k + 1][m + 1] * w_fluctuation;
    }
    for (int k = 0; k < 3; ++k) {
      const double inverse = 1.0 / (1 - gains[k]);
      grad[k] += inverse * inverse * w_gain;
      h[k][k] += 2.0 * inverse * (inverse * inverse * w_gain);
    }
    const double inverse = 1.0 / (1 - gains[3]);
    grad[3] += 1.33 * (inverse * inverse * w_gain);
    h[3][3] += 2.66 * inverse * (inverse * inverse * w_gain);

    // LDLᵀ factorisation in the upper triangle, the diagonal holding D.
    h[0][1] = h[1][0] / h[0][0];
    h[0][2] = h[2][0] / h[0][0];
    h[0][3] = h[3][0] / h[0][0];
    h[1][1] -= h[0][0] * h[0][1] * h[0][1];
    h[1][2] = (h[2][1] - h[0][1] * h[2][0]) / h[1][1];
    h[1][3] = (h[3][1] - h[0][1] * h[3][0]) / h[1][1];
    h[2][2] -= h[0][0] * h[0][2] * h[0][2] + h[1][1] * h[1][2] * h[1][2];
    h[2][3] = (h[3][2] - h[0][2] * h[3][0] - h[1][2] * h[1][1] * h[1][3]) / h[2][2];
    h[3][3] -= h[0][0] * h[0][3] * h[0][3] + h[1][1] * h[1][3] * h[1][3] +
               h[2][2] * h[2][3] * h[2][3];
    // Step = −inv(H)·grad.
    double step[kSubframes];
    for (int k = 0; k < kSubframes; ++k)
      step[k] = -grad[k];
    step[1] -= step[0] * h[0][1];
    step[2] -= step[0] * h[0][2] + step[1] * h[1][2];
    step[3] -= step[0] * h[0][3] + step[1] * h[1][3] + step[2] * h[2][3];
    for (int k = 0; k < kSubframes; ++k)
      step[k] /= h[k][k];
    step[2] -= step[3] * h[2][3];
    step[1] -= step[3] * h[1][3] + step[2] * h[1][2];
    step[0] -= step[3] * h[0][3] + step[2] * h[0][2] + step[1] * h[0][1];
    for (int k = 0; k < kSubframes; ++k) {
      gains[k] += step[k];
      if (gains[k] > kMaxGain)
        gains[k] = kMaxGain;
      else if (gains[k] < 0.0)
        gains[k] = 0.0;
    }
  }

  // Without `out` the weighted filter still runs for its state, into scratch,
  // and the look-ahead pre-filter, which feeds `out` alone, is left out.
  double scratch[kFilterOutput];
  PitchFilterFrame(whitened, &state->weighted_filter, lags, gains, kPitchPre,
                   out ? out : scratch, nullptr);
  if (!out)
    return;
  double input[kFilterOutput];
  memcpy(input, state->input, sizeof(state->input));
  memcpy(input + kLookahead, in, sizeof(double) * kFrame);
  PitchFilterFrame(input, &state->filter, lags, gains, kPitchPreLookahead, out, nullptr);
  memcpy(state->input, input + kFrame, sizeof(state->input));
}

#if defined(RUVO_CPU_AVX2_FORMS)
RUVO_CPU_AVX2_FORM void PitchAnalysisProcessAvx2(RuvoPitchAnalysis* state, const double* in,
                                                 double* out, double* lags, double* gains) {
  PitchAnalysisProcess(state, in, out, lags, gains);
}
#endif

}  // namespace

void RuvoPitchAnalysis_Process(RuvoPitchAnalysis* state, const double* in, double* out,
                               double* lags, double* gains) {
  RUVO_CPU_CALL_FORM(PitchAnalysisProcess, state, in, out, lags, gains);
}
