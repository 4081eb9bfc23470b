/*
 * Computes the spectral envelope frame by frame. EstimateSpectralEnvelope validates its inputs,
 * picks N, and builds one RealFftPlan plus one EnvelopeFrame whose buffers are reused for every
 * frame. Each frame's F0 comes from EnvelopeF0 and its time is index × frame period. Analyse
 * windows the signal and removes its weighted mean, then takes the power spectrum, folds the DC
 * area back and smooths along frequency. It then lifters the cepstrum through an inverse and
 * forward transform and writes exp of the real parts into the row.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_envelope.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_smoothing.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

// This F0 stands in whenever the frame's F0 is too low for N, including an F0 of 0.
constexpr double kFallbackF0 = 500.0;

// One frame's envelope into `row` (N/2 + 1 values).
class EnvelopeFrame {
 public:
  EnvelopeFrame(std::span<const double> samples, int32_t fs, RealFftPlan* plan)
      : x_(samples), fs_(fs), plan_(plan), n_(plan->Size()) {}

  bool Analyse(double f, double t, double* row);

 private:
  std::span<const double> x_;
  int32_t fs_;
  RealFftPlan* plan_;
  int32_t n_;
  std::vector<double> window_;
  std::vector<double> frame_;
  std::vector<double> power_;
  std::vector<double> smoothed_;
  std::vector<std::complex<double>> spectrum_;
};

bool EnvelopeFrame::Analyse(double f, double t, double* row) {
  const int32_t h = EnvelopeHalfWindow(fs_, f);
  const int64_t w = 2 * static_cast<int64_t>(h) + 1;
  // If any window outgrows N, the whole estimate fails. For example, fs 24000 and f 100 give h =
  // trunc(360.5) = 360 and w = 721.
  if (w > n_)
    return false;
  window_.resize(static_cast<size_t>(w));
  double energy = 0.0;
  for (int64_t k = 0; k < w; ++k) {
    // A Hann window three periods wide: at k − h = ±1.5·fs/f the cosine is −1, so the ends reach
    // 0. The loop below scales it to unit energy.
    window_[k] = 0.5 * std::cos(M_PI * static_cast<double>(k - h) * f / (1.5 * fs_)) + 0.5;
    energy += window_[k] * window_[k];
  }
  const double norm = std::sqrt(energy);
  double window_sum = 0.0;
  for (double& value : window_) {
    value /= norm;
    window_sum += value;
  }

  // Adding 0.501 rounds t·fs to a sample. Indices outside the signal are clamped, which repeats
  // the edge samples.
  const int64_t origin = static_cast<int64_t>(t * fs_ + 0.501);
  const int64_t last = static_cast<int64_t>(x_.size()) - 1;
  frame_.assign(static_cast<size_t>(n_), 0.0);
  double sum = 0.0;
  for (int64_t k = 0; k < w; ++k) {
    frame_[k] = x_[static_cast<size_t>(std::clamp(origin - h + k, int64_t{0}, last))] * window_[k];
    sum += frame_[k];
  }
  // Subtracting the window-weighted mean makes the windowed frame sum to zero, removing DC. The
  // floor keeps the division finite.
  const double mean = sum / std::max(kPowerFloor, window_sum);
  for (int64_t k = 0; k < w; ++k)
    frame_[k] -= window_[k] * mean;

  if (!plan_->Forward(frame_, &spectrum_))
    return false;
  power_.resize(spectrum_.size());
  for (size_t j = 0; j < spectrum_.size(); ++j)
    power_[j] = std::norm(spectrum_[j]);
  DcCorrection(fs_, n_, &power_, f);
  // The smoothing width is two thirds of F0.
  LinearSmoothing(power_, fs_, n_, 2.0 * f / 3.0, &smoothed_);

  // Cepstral liftering: the sinc smooths the log spectrum and
  // 1.3 − 0.3·cos restores what the linear smoothing took from it.
  for (size_t j = 0; j < smoothed_.size(); ++j)
    spectrum_[j] = {std::log(std::max(kPowerFloor, smoothed_[j])), 0.0};
  // The inverse is unscaled, so this holds n times the cepstrum; the lifter divides by n.
  if (!plan_->Inverse(spectrum_, &frame_))
    return false;
  for (int32_t q = 0; q < n_; ++q) {
    // min(q, n − q) makes the quefrency symmetric about n/2, as in a real cepstrum.
    const double tau = static_cast<double>(std::min(q, n_ - q)) / fs_;
    const double phase = M_PI * f * tau;
    // At q = 0 both the sinc and 1.3 − 0.3·cos(0) equal 1, so the DC term passes unchanged.
    const double sinc = q == 0 ? 1.0 : std::sin(phase) / phase;
    frame_[q] *= sinc * (1.3 - 0.3 * std::cos(2.0 * M_PI * f * tau)) / n_;
  }
  if (!plan_->Forward(frame_, &spectrum_))
    return false;
  for (size_t j = 0; j < spectrum_.size(); ++j)
    row[j] = std::exp(spectrum_[j].real());
  return true;
}

}  // namespace

int32_t VocoderAnalysisFftSize(int32_t fs, double f0_floor) {
  if (fs <= 0 || !(f0_floor > 0.0))
    return 0;
  // For example, fs 24000 and a floor of 71 give ceil(1014.08) = 1015 periods' worth against a
  // 600-sample window. The larger value, 1015, goes to VocoderFftSizeFor.
  const double periods = std::trunc(std::ceil(3.0 * fs / f0_floor));
  const double window = std::trunc(0.025 * fs);
  return VocoderFftSizeFor(std::max(1.0, std::max(periods, window)));
}

double EnvelopeF0(double f0, int32_t fs, int32_t fft_size) {
  // For example, fs 24000 and N 1024 give a threshold of 72000/1021 ≈ 70.52. An F0 of 0 or any
  // value at or below this becomes 500.
  return f0 > 3.0 * fs / (fft_size - 3.0) ? f0 : kFallbackF0;
}

int32_t EnvelopeHalfWindow(int32_t fs, double f) {
  return static_cast<int32_t>(1.5 * fs / f + 0.5);
}

bool EstimateSpectralEnvelope(std::span<const double> samples, int32_t fs,
                              const VocoderAnalysisOptions& options,
                              const VocoderAnalysis& analysis, int32_t* fft_size,
                              std::vector<double>* spectrogram) {
  if (samples.empty() || analysis.f0.empty() || !fft_size || !spectrogram || fs <= 0 ||
      !(options.f0_floor > 0.0) || !std::isfinite(options.frame_period_ms) ||
      !(options.frame_period_ms > 0.0))
    return false;
  const int32_t n = VocoderAnalysisFftSize(fs, options.f0_floor);
  RealFftPlan plan(n);
  if (!plan.IsValid())
    return false;
  const size_t bins = static_cast<size_t>(n / 2 + 1);
  *fft_size = n;
  // If a frame fails part-way, the rows already analysed stay written and the rest remain zero.
  spectrogram->assign(analysis.f0.size() * bins, 0.0);
  EnvelopeFrame frame(samples, fs, &plan);
  for (size_t i = 0; i < analysis.f0.size(); ++i) {
    const double t = static_cast<double>(i) * options.frame_period_ms / 1000.0;
    if (!frame.Analyse(EnvelopeF0(analysis.f0[i], fs, n), t, spectrogram->data() + i * bins))
      return false;
  }
  return true;
}

}  // namespace tamrel::kelvora::tts
