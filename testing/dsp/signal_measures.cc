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

// Σ a[i]·b[i + k] over i < length (at least 1) onto sums[k], k = 0 … 3,
// each in order of i: four lags share every load of a and b.
void CorrelateFourLags(const float* a, const float* b, size_t length, double sums[4]) {
  double s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3];
  float b0 = b[0], b1 = b[1], b2 = b[2];
  for (size_t i = 0; i < length; ++i) {
    const float b3 = b[i + 3];
    const double x = a[i];
    s0 += x * b0;
    s1 += x * b1;
    s2 += x * b2;
    s3 += x * b3;
    b0 = b1;
    b1 = b2;
    b2 = b3;
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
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
  const double frequencies[1] = {frequency};
  return TonesFitSnrDb(x, rate, frequencies);
}

double TonesFitSnrDb(std::span<const float> x, int rate, std::span<const double> frequencies) {
  // Least squares over the basis (cos, sin per tone, then 1): solve the
  // normal equations by Gaussian elimination.
  const size_t k = 2 * frequencies.size() + 1;
  std::vector<double> m(k * (k + 1), 0.0);
  auto at = [&](size_t r, size_t c) -> double& { return m[r * (k + 1) + c]; };
  std::vector<double> basis(k);
  auto fill_basis = [&](size_t i) {
    for (size_t t = 0; t < frequencies.size(); ++t) {
      const double phase = 2.0 * std::numbers::pi * frequencies[t] / rate * static_cast<double>(i);
      basis[2 * t] = std::cos(phase);
      basis[2 * t + 1] = std::sin(phase);
    }
    basis[k - 1] = 1.0;
  };
  for (size_t i = 0; i < x.size(); ++i) {
    fill_basis(i);
    for (size_t r = 0; r < k; ++r) {
      for (size_t c = 0; c < k; ++c)
        at(r, c) += basis[r] * basis[c];
      at(r, k) += basis[r] * x[i];
    }
  }
  for (size_t p = 0; p < k; ++p) {
    for (size_t r = p + 1; r < k; ++r) {
      const double f = at(r, p) / at(p, p);
      for (size_t c = p; c <= k; ++c)
        at(r, c) -= f * at(p, c);
    }
  }
  std::vector<double> coefficients(k);
  for (size_t r = k; r-- > 0;) {
    double v = at(r, k);
    for (size_t c = r + 1; c < k; ++c)
      v -= at(r, c) * coefficients[c];
    coefficients[r] = v / at(r, r);
  }
  double tone_energy = 0.0, residual_energy = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    fill_basis(i);
    double tone = 0.0;
    for (size_t r = 0; r + 1 < k; ++r)
      tone += coefficients[r] * basis[r];
    const double residual = x[i] - tone - coefficients[k - 1];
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
  if (max_lag < 0)
    return 0;
  // Lag l's sum pairs a[i] with b[i], i < its overlap: from l ≥ 0 on a is the
  // reference and b the delayed signal l samples on, below 0 the other way
  // round (a product is the same either way). Four lags of one sign share a
  // and step b by one sample each; each sum still adds its terms in order.
  const auto lag_count = static_cast<size_t>(2 * max_lag + 1);
  std::vector<double> sums(lag_count, 0.0);
  auto a_of = [&](int l) { return l >= 0 ? reference.data() : delayed.data(); };
  auto b_of = [&](int l) {
    return l >= 0 ? delayed.data() + l : reference.data() + static_cast<size_t>(-l);
  };
  auto length_of = [&](int l) { return OverlapAt(reference.size(), delayed.size(), l).length; };
  for (int l = -max_lag; l <= max_lag;) {
    size_t common = std::numeric_limits<size_t>::max();
    for (int k = 0; k < 4 && l + 3 <= max_lag; ++k)
      common = std::min(common, length_of(l + k));
    if (l + 3 > max_lag || (l < 0 && l + 3 >= 0) || common == 0) {
      const size_t length = length_of(l);
      if (length > 0) {
        const float* a = a_of(l);
        const float* b = b_of(l);
        double sum = 0.0;
        for (size_t i = 0; i < length; ++i)
          sum += static_cast<double>(a[i]) * b[i];
        sums[static_cast<size_t>(l + max_lag)] = sum;
      }
      ++l;
      continue;
    }
    // b of the block's lowest offset: lag l's from 0 on, lag l + 3's below.
    const int first = l >= 0 ? l : l + 3;
    const float* a = a_of(l);
    const float* b = b_of(first);
    double block[4] = {0.0, 0.0, 0.0, 0.0};
    CorrelateFourLags(a, b, common, block);
    for (int k = 0; k < 4; ++k) {
      const size_t shift = static_cast<size_t>(l >= 0 ? k : 3 - k);
      double sum = block[shift];
      for (size_t i = common; i < length_of(l + k); ++i)
        sum += static_cast<double>(a[i]) * b[i + shift];
      sums[static_cast<size_t>(l + k + max_lag)] = sum;
    }
    l += 4;
  }
  double best = -std::numeric_limits<double>::infinity();
  int best_lag = 0;
  for (int l = -max_lag; l <= max_lag; ++l) {
    const MeasureOverlap overlap = OverlapAt(reference.size(), delayed.size(), l);
    if (overlap.length == 0)
      continue;
    const double sum = sums[static_cast<size_t>(l + max_lag)];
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
