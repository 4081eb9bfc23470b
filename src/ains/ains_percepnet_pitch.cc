#include "src/ains/ains_percepnet_pitch.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

namespace {

constexpr int kLpcOrder = 4;

// Σ x[j]·y[j] for j < n, summed in order of j.
float PercepnetPitchInner(const float* x, const float* y, int n) {
  float sum = 0.0f;
  for (int j = 0; j < n; ++j)
    sum += x[j] * y[j];
  return sum;
}

// xcorr[i] = Σ_j x[j]·y[i + j] for i < lags. Four lags share each pass over
// x so that their sums run side by side; each sum still adds in order of j.
void PercepnetPitchCorrelate(const float* x, const float* y, int n, int lags, float* xcorr) {
  int i = 0;
  for (; i + 4 <= lags; i += 4) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float v = x[j];
      s0 += v * y[i + j];
      s1 += v * y[i + j + 1];
      s2 += v * y[i + j + 2];
      s3 += v * y[i + j + 3];
    }
    xcorr[i] = s0;
    xcorr[i + 1] = s1;
    xcorr[i + 2] = s2;
    xcorr[i + 3] = s3;
  }
  for (; i < lags; ++i)
    xcorr[i] = PercepnetPitchInner(x, y + i, n);
}

// The two lags with the largest xcorr²/energy among those with a positive
// correlation, the energy being that of the n samples of y at the lag. The
// ratios are compared by cross-multiplying in double, where neither side
// can overflow.
void PercepnetPitchFindBest(const float* xcorr, const float* y, int n, int lags, int best[2]) {
  double energy = 1.0;
  for (int j = 0; j < n; ++j)
    energy += static_cast<double>(y[j]) * y[j];
  double best_num[2] = {-1.0, -1.0};
  double best_den[2] = {0.0, 0.0};
  best[0] = 0;
  best[1] = 1;
  for (int i = 0; i < lags; ++i) {
    if (xcorr[i] > 0.0f) {
      const double num = static_cast<double>(xcorr[i]) * xcorr[i];
      if (num * best_den[1] > best_num[1] * energy) {
        if (num * best_den[0] > best_num[0] * energy) {
          best_num[1] = best_num[0];
          best_den[1] = best_den[0];
          best[1] = best[0];
          best_num[0] = num;
          best_den[0] = energy;
          best[0] = i;
        } else {
          best_num[1] = num;
          best_den[1] = energy;
          best[1] = i;
        }
      }
    }
    energy += static_cast<double>(y[i + n]) * y[i + n] - static_cast<double>(y[i]) * y[i];
    energy = std::max(1.0, energy);
  }
}

// +1 when the correlation after the peak is nearly as high as the peak, −1
// when the one before it is, else 0: the half-sample correction of a lag.
int PercepnetPitchRefine(float before, float peak, float after) {
  if (after - before > 0.7f * (peak - before))
    return 1;
  if (before - after > 0.7f * (peak - after))
    return -1;
  return 0;
}

float PercepnetPitchGain(float xy, float xx, float yy) {
  return static_cast<float>(xy / sqrt(1.0 + static_cast<double>(xx) * yy));
}

}  // namespace

void PercepnetPitch_Downsample(const float* x, int length, float* x_lp) {
  const int n = length / 2;
  x_lp[0] = 0.5f * (0.5f * x[1] + x[0]);
  for (int i = 1; i < n; ++i)
    x_lp[i] = 0.5f * (0.5f * (x[2 * i - 1] + x[2 * i + 1]) + x[2 * i]);

  float ac[kLpcOrder + 1];
  for (int k = 0; k <= kLpcOrder; ++k) {
    double sum = 0.0;
    for (int i = k; i < n; ++i)
      sum += static_cast<double>(x_lp[i]) * x_lp[i - k];
    ac[k] = static_cast<float>(sum);
  }
  // A slight noise floor and a Gaussian lag window keep the fit well
  // conditioned.
  ac[0] *= 1.0001f;
  for (int k = 1; k <= kLpcOrder; ++k)
    ac[k] -= ac[k] * (0.008f * k) * (0.008f * k);

  // Levinson-Durbin; a silent signal leaves the predictor at zero.
  float lpc[kLpcOrder] = {};
  float error = ac[0];
  if (ac[0] != 0.0f) {
    for (int i = 0; i < kLpcOrder; ++i) {
      float rr = 0.0f;
      for (int j = 0; j < i; ++j)
        rr += lpc[j] * ac[i - j];
      rr += ac[i + 1];
      const float r = -rr / error;
      lpc[i] = r;
      for (int j = 0; j < (i + 1) / 2; ++j) {
        const float a = lpc[j];
        const float b = lpc[i - 1 - j];
        lpc[j] = a + r * b;
        lpc[i - 1 - j] = b + r * a;
      }
      error -= r * r * error;
      if (error < 0.001f * ac[0])
        break;
    }
  }
  float expansion = 1.0f;
  for (int i = 0; i < kLpcOrder; ++i) {
    expansion *= 0.9f;
    lpc[i] *= expansion;
  }

  // The whitening filter times (1 + 0.8·z⁻¹).
  const float c[5] = {lpc[0] + 0.8f, lpc[1] + 0.8f * lpc[0], lpc[2] + 0.8f * lpc[1],
                      lpc[3] + 0.8f * lpc[2], 0.8f * lpc[3]};
  float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f, m3 = 0.0f, m4 = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float in = x_lp[i];
    x_lp[i] = in + c[0] * m0 + c[1] * m1 + c[2] * m2 + c[3] * m3 + c[4] * m4;
    m4 = m3;
    m3 = m2;
    m2 = m1;
    m1 = m0;
    m0 = in;
  }
}

int PercepnetPitch_Search(const float* x_lp, const float* y, int length, int max_pitch,
                          float* correlation) {
  const int lag = length + max_pitch;
  float x4[kPercepnetPitchMaxLength / 4];
  float y4[(kPercepnetPitchMaxLength + kPercepnetPitchMaxLag) / 4];
  float xcorr[kPercepnetPitchMaxLag / 2];
  for (int j = 0; j < length / 4; ++j)
    x4[j] = x_lp[2 * j];
  for (int j = 0; j < lag / 4; ++j)
    y4[j] = y[2 * j];

  // Every lag at quarter rate.
  int best[2];
  PercepnetPitchCorrelate(x4, y4, length / 4, max_pitch / 4, xcorr);
  PercepnetPitchFindBest(xcorr, y4, length / 4, max_pitch / 4, best);

  // Half rate, within two samples of the two coarse candidates.
  const int half = length / 2;
  for (int i = 0; i < max_pitch / 2; ++i) {
    xcorr[i] = 0.0f;
    if (abs(i - 2 * best[0]) > 2 && abs(i - 2 * best[1]) > 2)
      continue;
    xcorr[i] = std::max(-1.0f, PercepnetPitchInner(x_lp, y + i, half));
  }
  PercepnetPitchFindBest(xcorr, y, half, max_pitch / 2, best);

  if (correlation) {
    double xx = 0.0, yy = 0.0;
    for (int i = 0; i < half; ++i) {
      xx += static_cast<double>(x_lp[i]) * x_lp[i];
      yy += static_cast<double>(y[best[0] + i]) * y[best[0] + i];
    }
    *correlation = static_cast<float>(2.0 * xcorr[best[0]] / (1.0 + xx + yy));
  }

  int offset = 0;
  if (best[0] > 0 && best[0] < max_pitch / 2 - 1)
    offset = PercepnetPitchRefine(xcorr[best[0] - 1], xcorr[best[0]], xcorr[best[0] + 1]);
  return 2 * best[0] - offset;
}

float PercepnetPitch_RemoveDoubling(const float* x, int max_period, int min_period, int length,
                                    int* period, int previous_period, float previous_gain) {
  // For the k-th submultiple T/k, a second multiple of it to check as well.
  static const int kSecondCheck[16] = {0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};
  const int full_rate_min_period = min_period;
  max_period /= 2;
  min_period /= 2;
  previous_period /= 2;
  const int n = length / 2;
  int t0 = *period / 2;
  x += max_period;
  if (t0 >= max_period)
    t0 = max_period - 1;

  // yy_lookup[i]: the energy of the n samples i back.
  float yy_lookup[kPercepnetPitchMaxPeriod / 2 + 1];
  const float xx = PercepnetPitchInner(x, x, n);
  float xy = PercepnetPitchInner(x, x - t0, n);
  float yy = xx;
  yy_lookup[0] = xx;
  for (int i = 1; i <= max_period; ++i) {
    yy = yy + x[-i] * x[-i] - x[n - i] * x[n - i];
    yy_lookup[i] = std::max(0.0f, yy);
  }
  yy = yy_lookup[t0];
  float best_xy = xy;
  float best_yy = yy;
  const float g0 = PercepnetPitchGain(xy, xx, yy);
  float g = g0;
  int t = t0;

  for (int k = 2; k <= 15; ++k) {
    const int t1 = (2 * t0 + k) / (2 * k);
    if (t1 < min_period)
      break;
    int t1b;
    if (k == 2)
      t1b = t1 + t0 > max_period ? t0 : t0 + t1;
    else
      t1b = (2 * kSecondCheck[k] * t0 + k) / (2 * k);
    xy = 0.5f * (PercepnetPitchInner(x, x - t1, n) + PercepnetPitchInner(x, x - t1b, n));
    yy = 0.5f * (yy_lookup[t1] + yy_lookup[t1b]);
    const float g1 = PercepnetPitchGain(xy, xx, yy);
    // Continuity with the previous hop's period lowers the bar.
    float cont = 0.0f;
    if (abs(t1 - previous_period) <= 1)
      cont = previous_gain;
    else if (abs(t1 - previous_period) <= 2 && 5 * k * k < t0)
      cont = 0.5f * previous_gain;
    float threshold = std::max(0.3f, 0.7f * g0 - cont);
    // Short periods need more evidence. (The second test can never hold
    // after the first; it is kept as the reference has it.)
    if (t1 < 3 * min_period)
      threshold = std::max(0.4f, 0.85f * g0 - cont);
    else if (t1 < 2 * min_period)
      threshold = std::max(0.5f, 0.9f * g0 - cont);
    if (g1 > threshold) {
      best_xy = xy;
      best_yy = yy;
      t = t1;
      g = g1;
    }
  }

  best_xy = std::max(0.0f, best_xy);
  float gain = best_yy <= best_xy ? 1.0f : best_xy / (best_yy + 1.0f);
  float xc[3];
  for (int k = 0; k < 3; ++k)
    xc[k] = PercepnetPitchInner(x, x - (t + k - 1), n);
  const int offset = PercepnetPitchRefine(xc[0], xc[1], xc[2]);
  if (gain > g)
    gain = g;
  *period = std::max(full_rate_min_period, 2 * t + offset);
  return gain;
}
