/*
 * Re-estimates each F0 candidate from the instantaneous frequencies of its first harmonics and
 * scores it by how closely those harmonics agree. RefineF0Candidates builds one F0CandidateRefiner
 * over the decimated signal and calls Refine for every candidate in a seven-frame neighbourhood of
 * each 1 ms frame. The refiner caches one FFT plan per size and reuses its window, frame and
 * spectrum buffers between calls. RemoveUnsupportedF0Candidates then zeroes isolated entries, and
 * BaseF0Contour picks one value per frame from what remains.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_refinement.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr int32_t kMaxHarmonics = 6;
constexpr double kMinScore = 2.5;
constexpr int64_t kMaxHalfFftSize = int64_t{1} << 29;
// A candidate must be within this of one in a neighbouring frame.
constexpr double kSupportError = 0.05;
constexpr int kNeighbours = 3;

}  // namespace

F0RefinementSizes F0RefinementSizesFor(double decimated_rate, double f) {
  F0RefinementSizes sizes;
  // Worked example: fa 8000 and f 200 give h = trunc(60 + 1) = 61, W = 123, P = 128 (FFT 256) and
  // min(20, 6) = 6 harmonics. A lower f widens the window in proportion, and f = 0 gives an
  // infinite half that the check below turns away.
  const double half = std::trunc(1.5 * decimated_rate / f + 1.0);
  // Beyond every transform size: leaves the FFT size 0.
  if (!(half < static_cast<double>(kMaxHalfFftSize)))
    return sizes;
  sizes.half = static_cast<int32_t>(half);
  sizes.window = 2 * sizes.half + 1;
  const int32_t p = VocoderFftSizeFor(sizes.window);
  // P is doubled only when it is positive and at most 2^29, so 2·P stays within int32. Otherwise
  // fft_size stays 0, which Refine treats as a rejection.
  sizes.fft_size = p > 0 && p <= kMaxHalfFftSize ? 2 * p : 0;
  sizes.harmonics = static_cast<int32_t>(
      std::min(std::trunc(decimated_rate / (2.0 * f)), static_cast<double>(kMaxHarmonics)));
  return sizes;
}

F0Score AcceptRefinedF0(double refined, double score, double f0_floor, double f0_ceil) {
  if (!(refined >= f0_floor && refined <= f0_ceil && score >= kMinScore))
    return {};
  return {refined, score};
}

F0CandidateRefiner::F0CandidateRefiner(std::span<const double> decimated, double decimated_rate,
                                       double f0_floor, double f0_ceil)
    : y_(decimated), fa_(decimated_rate), floor_(f0_floor), ceil_(f0_ceil) {}

F0CandidateRefiner::~F0CandidateRefiner() = default;

RealFftPlan* F0CandidateRefiner::PlanOf(int32_t size) {
  // operator[] inserts an empty slot for a new size, which is then filled, so PlanCount grows once
  // per distinct size. A plan that fails IsValid stays cached, and later calls with that size also
  // return (0, 0).
  std::unique_ptr<RealFftPlan>& plan = plans_[size];
  if (!plan)
    plan = std::make_unique<RealFftPlan>(size);
  return plan.get();
}

F0Score F0CandidateRefiner::Refine(double f, double t) {
  if (!(f > 0.0) || y_.empty())
    return {};
  const F0RefinementSizes sizes = F0RefinementSizesFor(fa_, f);
  if (sizes.fft_size == 0 || sizes.harmonics <= 0)
    return {};
  RealFftPlan* plan = PlanOf(sizes.fft_size);
  if (!plan->IsValid())
    return {};
  const int32_t h = sizes.half;
  const int32_t w = sizes.window;
  // For t 0.25 s, fa 8000 and h 61, q = round(2000 − 61 + 0.001) = 1939, and the frame reads
  // samples q − 1 … q + W − 2 = 1938 … 2060.
  const int64_t q = RoundHalfAway((t - h / fa_) * fa_ + 0.001);

  // m_k = 0.42 + 0.5·cos φ + 0.08·cos 2φ with φ = 2π·τ_k / T, T = W / fa.
  window_.resize(static_cast<size_t>(w));
  const double origin = t * fa_;
  for (int32_t k = 0; k < w; ++k) {
    // The phase is measured from t·fa rather than from the frame's first sample. 2c² − 1 is cos
    // 2φ, taken from the same cosine.
    const double c = std::cos(2.0 * M_PI * (static_cast<double>(q + k - 1) - origin) / w);
    window_[k] = 0.42 + 0.5 * c + 0.08 * (2.0 * c * c - 1.0);
  }
  // assign zeroes the whole buffer on every call, so the padding past W is zero even after an
  // earlier call with a longer window of the same FFT size.
  main_frame_.assign(static_cast<size_t>(sizes.fft_size), 0.0);
  derivative_frame_.assign(static_cast<size_t>(sizes.fft_size), 0.0);
  const int64_t last = static_cast<int64_t>(y_.size()) - 1;
  for (int32_t k = 0; k < w; ++k) {
    // Indices outside the signal are clamped, so frames near either end repeat the first or last
    // sample.
    const double sample = y_[static_cast<size_t>(std::clamp<int64_t>(q + k - 1, 0, last))];
    double derivative;
    // The negated, halved central difference of the window. At the ends the missing neighbour
    // counts as zero: k = 0 gives −(w[1] − 0)/2 and k = W − 1 gives −(0 − w[W − 2])/2.
    if (w == 1)
      derivative = 0.0;
    else if (k == 0)
      derivative = -window_[1] / 2.0;
    else if (k == w - 1)
      derivative = window_[w - 2] / 2.0;
    else
      derivative = -(window_[k + 1] - window_[k - 1]) / 2.0;
    main_frame_[k] = sample * window_[k];
    derivative_frame_[k] = sample * derivative;
  }
  if (!plan->Forward(main_frame_, &main_spectrum_) ||
      !plan->Forward(derivative_frame_, &derivative_spectrum_))
    return {};

  const double n = static_cast<double>(sizes.fft_size);
  const int64_t bins = sizes.fft_size / 2 + 1;
  double num = 0.0;
  double den = 0.0;
  double err = 0.0;
  for (int32_t j = 1; j <= sizes.harmonics; ++j) {
    // Harmonic j's bin is round(j·f·N/fa). For f 200, N 256 and fa 8000 this gives bin 6 for j = 1
    // and bin 38 for j = 6. One bin outside the one-sided spectrum rejects the whole candidate.
    const int64_t b = RoundHalfAway(f * n / fa_ * j);
    if (b < 0 || b >= bins)
      return {};
    const std::complex<double> m = main_spectrum_[static_cast<size_t>(b)];
    const std::complex<double> d = derivative_spectrum_[static_cast<size_t>(b)];
    const double p = m.real() * m.real() + m.imag() * m.imag();
    // Bin frequency plus the correction Im(conj(m)·d)/|m|²·fa/2π. A bin with zero power gives 0
    // instead of dividing by zero.
    const double instantaneous =
        p == 0.0 ? 0.0
                 : b * fa_ / n + (m.real() * d.imag() - m.imag() * d.real()) / p * fa_ /
                                     (2.0 * M_PI);
    const double a = std::sqrt(p);
    num += a * instantaneous;
    den += a * j;
    err += std::fabs(instantaneous / j - f) / f;
  }
  // The refined F0 is Σ a·ifreq / Σ a·j, an amplitude-weighted average. The score is the inverse
  // of the mean relative error, so the 2.5 minimum allows a mean deviation of at most 40 %. In
  // silence every a is 0, so 0/1e-12 = 0 falls below any positive floor.
  return AcceptRefinedF0(num / (den + 1e-12), 1.0 / (err / sizes.harmonics + 1e-12), floor_,
                         ceil_);
}

F0RefinedLists RefineF0Candidates(const F0Candidates& candidates, double f0_floor,
                                  double f0_ceil) {
  F0CandidateRefiner refiner(candidates.decimated, candidates.decimated_rate, f0_floor, f0_ceil);
  const int64_t frames = static_cast<int64_t>(candidates.per_frame.size());
  F0RefinedLists lists(candidates.per_frame.size());
  for (int64_t i = 0; i < frames; ++i) {
    // Frame i sits at i ms, and each neighbour's candidates are re-evaluated at that time, not at
    // their own. Neighbours beyond the ends are skipped, so edge frames get shorter lists.
    const double t = static_cast<double>(i) / 1000.0;
    for (int64_t c = -kNeighbours; c <= kNeighbours; ++c) {
      if (i + c < 0 || i + c >= frames)
        continue;
      for (double f : candidates.per_frame[static_cast<size_t>(i + c)])
        lists[static_cast<size_t>(i)].push_back(refiner.Refine(f, t));
    }
  }
  return lists;
}

namespace {

// The smallest relative distance from f to a positive entry, at most 1.
double Support(double f, const std::vector<F0Score>& neighbour) {
  double error = 1.0;
  for (const F0Score& entry : neighbour) {
    if (entry.f0 > 0.0)
      error = std::min(error, std::fabs(f - entry.f0) / f);
  }
  return error;
}

}  // namespace

void RemoveUnsupportedF0Candidates(F0RefinedLists* lists) {
  if (lists->size() < 3)
    return;
  const F0RefinedLists before = *lists;
  for (size_t i = 1; i + 1 < lists->size(); ++i) {
    for (F0Score& entry : (*lists)[i]) {
      if (!(entry.f0 > 0.0))
        continue;
      // The distance is taken relative to the entry being judged, which makes it asymmetric. 95.2
      // against 100 gives 4.8/95.2 ≈ 5.04 % and is zeroed, while 100 against 95.2 gives 4.8 % and
      // stays. A neighbour with no positive entry yields 1.
      if (std::min(Support(entry.f0, before[i - 1]), Support(entry.f0, before[i + 1])) >
          kSupportError)
        entry = {};
    }
  }
}

std::vector<double> BaseF0Contour(const F0RefinedLists& lists) {
  std::vector<double> base(lists.size(), 0.0);
  for (size_t i = 0; i < lists.size(); ++i) {
    double best = 0.0;
    for (const F0Score& entry : lists[i]) {
      if (entry.score > best) {
        best = entry.score;
        base[i] = entry.f0;
      }
    }
  }
  return base;
}

}  // namespace tamrel::kelvora::tts
