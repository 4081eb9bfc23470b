#include "testing/dsp/signal_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tamrel::test {
namespace {

constexpr double kFullScale = 32768.0;

double Energy(std::span<const float> x) {
  double energy = 0.0;
  for (float v : x)
    energy += static_cast<double>(v) * v;
  return energy;
}

double RatioDb(double numerator, double denominator) {
  if (denominator <= 0.0)
    return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(numerator / denominator);
}

// The overlap of reference[n] and other[n + lag].
struct MeasureOverlap {
  size_t reference_begin;
  size_t other_begin;
  size_t length;
};

MeasureOverlap OverlapAt(size_t reference_size, size_t other_size, int lag) {
  const size_t reference_begin = lag < 0 ? static_cast<size_t>(-lag) : 0;
  const size_t other_begin = lag > 0 ? static_cast<size_t>(lag) : 0;
  if (reference_begin >= reference_size || other_begin >= other_size)
    return {0, 0, 0};
  return {reference_begin, other_begin,
          std::min(reference_size - reference_begin, other_size - other_begin)};
}

}  // namespace

double RmsDbfs(std::span<const float> x) {
  if (x.empty())
    return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(std::sqrt(Energy(x) / static_cast<double>(x.size())) / kFullScale);
}

double PeakDbfs(std::span<const float> x) {
  double peak = 0.0;
  for (float v : x)
    peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return 20.0 * std::log10(peak / kFullScale);
}

double ToneAmplitude(std::span<const float> x, int rate, double frequency) {
  const size_t n = x.size();
  if (n < 2)
    return 0.0;
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0, s2 = 0.0, window_sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    window_sum += w;
    const double s = w * x[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / window_sum;
}

double ToneFitSnrDb(std::span<const float> x, int rate, double frequency) {
  // Least squares over the basis (cos, sin, 1): solve the 3 × 3 normal
  // equations by Gaussian elimination.
  double m[3][4] = {};
  const double omega = 2.0 * std::numbers::pi * frequency / rate;
  for (size_t i = 0; i < x.size(); ++i) {
    const double basis[3] = {std::cos(omega * i), std::sin(omega * i), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * x[i];
    }
  }
  for (int p = 0; p < 3; ++p) {
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int c = p; c < 4; ++c)
        m[r][c] -= f * m[p][c];
    }
  }
  double coefficients[3];
  for (int r = 2; r >= 0; --r) {
    double v = m[r][3];
    for (int c = r + 1; c < 3; ++c)
      v -= m[r][c] * coefficients[c];
    coefficients[r] = v / m[r][r];
  }
  double tone_energy = 0.0, residual_energy = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double tone = coefficients[0] * std::cos(omega * i) + coefficients[1] * std::sin(omega * i);
    const double residual = x[i] - tone - coefficients[2];
    tone_energy += tone * tone;
    residual_energy += residual * residual;
  }
  return RatioDb(tone_energy, residual_energy);
}

double SnrAtBestLagDb(std::span<const float> reference, std::span<const float> test, int max_lag,
                      int* lag) {
  double best = -std::numeric_limits<double>::infinity();
  int best_lag = 0;
  for (int l = -max_lag; l <= max_lag; ++l) {
    const MeasureOverlap overlap = OverlapAt(reference.size(), test.size(), l);
    if (overlap.length == 0)
      continue;
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < overlap.length; ++i) {
      const double r = reference[overlap.reference_begin + i];
      const double d = test[overlap.other_begin + i] - r;
      signal += r * r;
      noise += d * d;
    }
    const double snr = RatioDb(signal, noise);
    if (snr > best) {
      best = snr;
      best_lag = l;
    }
  }
  if (lag)
    *lag = best_lag;
  return best;
}

double ErleDb(std::span<const float> input, std::span<const float> output, size_t begin,
              size_t end) {
  return RatioDb(Energy(input.subspan(begin, end - begin)),
                 Energy(output.subspan(begin, end - begin)));
}

int DelayByCrossCorrelation(std::span<const float> reference, std::span<const float> delayed,
                            int max_lag) {
  // Running energies make each lag's normalisation O(1).
  std::vector<double> reference_prefix(reference.size() + 1, 0.0);
  std::vector<double> delayed_prefix(delayed.size() + 1, 0.0);
  for (size_t i = 0; i < reference.size(); ++i)
    reference_prefix[i + 1] = reference_prefix[i] + static_cast<double>(reference[i]) * reference[i];
  for (size_t i = 0; i < delayed.size(); ++i)
    delayed_prefix[i + 1] = delayed_prefix[i] + static_cast<double>(delayed[i]) * delayed[i];
  double best = -std::numeric_limits<double>::infinity();
  int best_lag = 0;
  for (int l = -max_lag; l <= max_lag; ++l) {
    const MeasureOverlap overlap = OverlapAt(reference.size(), delayed.size(), l);
    if (overlap.length == 0)
      continue;
    double sum = 0.0;
    for (size_t i = 0; i < overlap.length; ++i)
      sum += static_cast<double>(reference[overlap.reference_begin + i]) *
             delayed[overlap.other_begin + i];
    const double energy =
        (reference_prefix[overlap.reference_begin + overlap.length] -
         reference_prefix[overlap.reference_begin]) *
        (delayed_prefix[overlap.other_begin + overlap.length] - delayed_prefix[overlap.other_begin]);
    if (energy <= 0.0)
      continue;
    const double correlation = sum / std::sqrt(energy);
    if (correlation > best) {
      best = correlation;
      best_lag = l;
    }
  }
  return best_lag;
}

}  // namespace tamrel::test
