/*
 * Measures test signals for level, tone amplitude, tone-fit SNR, echo loss and lag. The two lag
 * searches share SumsPerLag. It builds one accumulator per lag in [-max_lag, max_lag] from a
 * per-sample term callback, and OverlapAt tells it which samples of the two signals line up at
 * each lag. The caller then turns each lag's sums into a score and keeps the best lag. Energy and
 * RatioDb are the shared building blocks, and all accumulation is done in double.
 */
#include "testing/dsp/signal_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tamrel::test {
namespace {

constexpr double kFullScale = 32768.0;

// Sum of squares, with each product taken in double so that float samples on the 16-bit scale lose
// no precision; an empty span gives 0.
double Energy(std::span<const float> x) {
  double energy = 0.0;
  for (float v : x)
    energy += static_cast<double>(v) * v;
  return energy;
}

// A non-positive denominator gives plus infinity whatever the numerator, so a perfect match with
// no noise ranks above every finite ratio. A zero numerator over a positive denominator gives
// minus infinity.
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

// Positive lags skip the start of other, negative ones the start of reference. For sizes 10 and 8
// at lag 3 the overlap is reference[0..5) with other[3..8). At lag -12 the reference start 12 lies
// past its end, so the overlap is empty with all fields 0.
MeasureOverlap OverlapAt(size_t reference_size, size_t other_size, int lag) {
  const size_t reference_begin = lag < 0 ? static_cast<size_t>(-lag) : 0;
  const size_t other_begin = lag > 0 ? static_cast<size_t>(lag) : 0;
  if (reference_begin >= reference_size || other_begin >= other_size)
    return {0, 0, 0};
  return {reference_begin, other_begin,
          std::min(reference_size - reference_begin, other_size - other_begin)};
}

// Term(sums, r, o) for the four lags of a block, at one sample: r from the
// reference, o from the other signal. One of them is the same for all four
// lags; the other steps a sample per lag.
template <bool kReferenceSteps, typename Sums, typename Term>
void AddFourLags(const float* same, const float* stepping, size_t length, Sums sums[4],
                 const Term& term) {
  // The four sums are held in locals while the loop runs and are written back once at the end.
  Sums s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3];
  // w0..w3 slide along the stepping signal: at sample i they hold stepping[i..i+3], so each
  // iteration loads one new stepping sample and reuses three. length must leave stepping[length +
  // 2] in range.
  float w0 = stepping[0], w1 = stepping[1], w2 = stepping[2];
  for (size_t i = 0; i < length; ++i) {
    const float w3 = stepping[i + 3];
    const float x = same[i];
    if constexpr (kReferenceSteps) {
      term(s0, w0, x);
      term(s1, w1, x);
      term(s2, w2, x);
      term(s3, w3, x);
    } else {
      term(s0, x, w0);
      term(s1, x, w1);
      term(s2, x, w2);
      term(s3, x, w3);
    }
    w0 = w1;
    w1 = w2;
    w2 = w3;
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}

// Per lag l in [-max_lag, max_lag] with an overlap, term(sums, reference[n],
// other[n + l]) over the overlap in order of n, at index l + max_lag. Four
// neighbouring lags of one sign pass over the signals together, so that
// each load serves four of them; each lag still adds its terms in order.
template <typename Sums, typename Term>
std::vector<Sums> SumsPerLag(std::span<const float> reference, std::span<const float> other,
                             int max_lag, const Term& term) {
  // One slot per lag, with lag l at index l + max_lag. A negative max_lag gives no slots and the
  // loop below never runs. Lags with no overlap keep a value-initialised Sums.
  std::vector<Sums> sums(max_lag < 0 ? 0 : static_cast<size_t>(2 * max_lag + 1));
  auto overlap_at = [&](int l) { return OverlapAt(reference.size(), other.size(), l); };
  auto add = [&](Sums& sum, const MeasureOverlap& overlap, size_t from) {
    for (size_t i = from; i < overlap.length; ++i)
      term(sum, reference[overlap.reference_begin + i], other[overlap.other_begin + i]);
  };
  // For max_lag 5, lags -5..-2 form a block. Lag -1 is done alone because -1..2 spans both signs.
  // Lags 0..3 form a block, then 4 and 5 are done alone because a block would pass max_lag.
  for (int l = -max_lag; l <= max_lag;) {
    MeasureOverlap overlaps[4] = {};
    size_t common = 0;
    // A block needs four lags within range and of one sign, so that one signal keeps the same
    // start for all four.
    const bool block = l + 3 <= max_lag && (l >= 0 || l + 3 < 0);
    if (block) {
      common = std::numeric_limits<size_t>::max();
      for (int k = 0; k < 4; ++k) {
        overlaps[k] = overlap_at(l + k);
        common = std::min(common, overlaps[k].length);
      }
    }
    // Either there is no block or one of its four lags has no overlap, so this lag is summed alone
    // over its whole overlap.
    if (common == 0) {
      add(sums[static_cast<size_t>(l + max_lag)], overlap_at(l), 0);
      ++l;
      continue;
    }
    // From 0 on the reference is the same for the block and the other signal
    // steps from lag l's start; below 0 the other way round, from lag l + 3's.
    Sums block_sums[4] = {};
    if (l >= 0) {
      AddFourLags<false>(reference.data(), other.data() + overlaps[0].other_begin, common,
                         block_sums, term);
    } else {
      AddFourLags<true>(other.data(), reference.data() + overlaps[3].reference_begin, common,
                        block_sums, term);
    }
    for (int k = 0; k < 4; ++k) {
      Sums& sum = sums[static_cast<size_t>(l + k + max_lag)];
      // For negative lags the stepping signal starts at lag l + 3's reference start, so block slot
      // j belongs to lag l + 3 - j and the order is reversed here.
      sum = block_sums[l >= 0 ? k : 3 - k];
      // common is the shortest of the four overlaps. Each lag then continues alone from there to
      // the end of its own overlap, so the sums cover exactly the samples the plain path would.
      add(sum, overlaps[k], common);
    }
    l += 4;
  }
  return sums;
}

}  // namespace

// Empty input gives minus infinity; an all-zero signal reaches it too through log10 of 0.
double RmsDbfs(std::span<const float> x) {
  if (x.empty())
    return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(std::sqrt(Energy(x) / static_cast<double>(x.size())) / kFullScale);
}

double PeakDbfs(std::span<const float> x) {
  double peak = 0.0;
  for (float v : x)
    peak = std::max(peak, std::fabs(static_cast<double>(v)));
  // peak starts at 0, so an empty or silent signal gives log10(0), minus infinity. A peak of 32768
  // gives 0 dBFS and 16384 about -6.02.
  return 20.0 * std::log10(peak / kFullScale);
}

double ToneAmplitude(std::span<const float> x, int rate, double frequency) {
  const size_t n = x.size();
  // Fewer than two samples would make the window's n - 1 divisor zero.
  if (n < 2)
    return 0.0;
  // Goertzel coefficient 2·cos(ω), with ω the frequency in radians per sample; the frequency need
  // not fall on a DFT bin.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0, s2 = 0.0, window_sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Hann window over all n samples, 0 at both ends. window_sum later normalises the result so
    // that a sinusoid of amplitude A comes out near A.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    window_sum += w;
    const double s = w * x[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // Squared magnitude at the frequency, taken from the last two recursion states. It is clamped at
  // 0 because rounding can make it slightly negative. The factor 2 over window_sum turns the
  // magnitude into a peak amplitude.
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
  // Augmented k × (k + 1) matrix. Columns 0..k-1 hold the sums of basis products and column k
  // holds the sums of basis times sample. One tone gives k = 3 and 12 entries.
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
  // Forward elimination in place, clearing the entries below each diagonal entry in turn,
  // right-hand column included.
  for (size_t p = 0; p < k; ++p) {
    for (size_t r = p + 1; r < k; ++r) {
      const double f = at(r, p) / at(p, p);
      for (size_t c = p; c <= k; ++c)
        at(r, c) -= f * at(p, c);
    }
  }
  std::vector<double> coefficients(k);
  // Back substitution from the last row up. The unsigned counter is decremented in the test, so
  // row 0 is reached without wrapping below it.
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
    // The offset, the last coefficient, is taken off the residual but not added to the tone, so a
    // DC component counts neither as signal nor as noise.
    const double residual = x[i] - tone - coefficients[k - 1];
    tone_energy += tone * tone;
    residual_energy += residual * residual;
  }
  return RatioDb(tone_energy, residual_energy);
}

double SnrAtBestLagDb(std::span<const float> reference, std::span<const float> test, int max_lag,
                      int* lag) {
  struct Energies {
    double signal = 0.0;
    double noise = 0.0;
  };
  // Per lag, signal is the reference energy over the overlap and noise is the energy of test minus
  // reference there.
  const std::vector<Energies> sums =
      SumsPerLag<Energies>(reference, test, max_lag, [](Energies& sum, float r, float t) {
        const double x = r;
        const double d = t - x;
        sum.signal += x * x;
        sum.noise += d * d;
      });
  double best = -std::numeric_limits<double>::infinity();
  int best_lag = 0;
  // Lags with no overlap are skipped; if none has one, the result is minus infinity with lag 0.
  // The strict comparison keeps the most negative lag among equal scores. A lag with zero noise
  // scores plus infinity.
  for (int l = -max_lag; l <= max_lag; ++l) {
    if (OverlapAt(reference.size(), test.size(), l).length == 0)
      continue;
    const Energies& sum = sums[static_cast<size_t>(l + max_lag)];
    const double snr = RatioDb(sum.signal, sum.noise);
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
  // Both energies are taken over the same [begin, end) range of each signal; zero output energy
  // gives plus infinity.
  return RatioDb(Energy(input.subspan(begin, end - begin)),
                 Energy(output.subspan(begin, end - begin)));
}

int DelayByCrossCorrelation(std::span<const float> reference, std::span<const float> delayed,
                            int max_lag) {
  // Running energies make each lag's normalisation O(1).
  std::vector<double> reference_prefix(reference.size() + 1, 0.0);
  std::vector<double> delayed_prefix(delayed.size() + 1, 0.0);
  // reference_prefix[i] holds the energy of the first i samples, so the energy of [b, b + n) is
  // prefix[b + n] - prefix[b].
  for (size_t i = 0; i < reference.size(); ++i)
    reference_prefix[i + 1] = reference_prefix[i] + static_cast<double>(reference[i]) * reference[i];
  for (size_t i = 0; i < delayed.size(); ++i)
    delayed_prefix[i + 1] = delayed_prefix[i] + static_cast<double>(delayed[i]) * delayed[i];
  const std::vector<double> sums = SumsPerLag<double>(
      reference, delayed, max_lag,
      [](double& sum, float r, float d) { sum += static_cast<double>(r) * d; });
  double best = -std::numeric_limits<double>::infinity();
  int best_lag = 0;
  for (int l = -max_lag; l <= max_lag; ++l) {
    const MeasureOverlap overlap = OverlapAt(reference.size(), delayed.size(), l);
    if (overlap.length == 0)
      continue;
    const double sum = sums[static_cast<size_t>(l + max_lag)];
    // Product of the two signals' energies over this lag's overlap only, so the normalisation
    // matches the samples that sum covers.
    const double energy =
        (reference_prefix[overlap.reference_begin + overlap.length] -
         reference_prefix[overlap.reference_begin]) *
        (delayed_prefix[overlap.other_begin + overlap.length] - delayed_prefix[overlap.other_begin]);
    // A lag where either signal is silent over the overlap is skipped; with none left the result
    // is lag 0.
    if (energy <= 0.0)
      continue;
    // The correlation is signed, so an inverted copy scores lowest, not highest. Ties keep the
    // most negative lag.
    const double correlation = sum / std::sqrt(energy);
    if (correlation > best) {
      best = correlation;
      best_lag = l;
    }
  }
  return best_lag;
}

}  // namespace tamrel::test
