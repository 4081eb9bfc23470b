/*
 * Estimates an aperiodicity spectrum for each analysis frame. A frame with positive f0 that passes
 * a voicing test gets amplitudes of at most 1 per bin; every other frame keeps kFullAperiodicity.
 * EstimateAperiodicity first walks the frames in order, testing each with one shared noise state
 * and saving a copy of that state for each frame that passes. It then measures those frames with
 * one FrameMeasurer, whose buffers are reused. The measurer builds a group delay from Centroid and
 * smoothed power, turns each 3 kHz band of it into a dB value and interpolates those values over
 * the output bins. AperiodicityLayoutFor derives every size from the sample rate.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/aperiodicity.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_smoothing.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

// Bands are 3 kHz apart; band b is centred at 3000·(b+1) Hz in the measurement spectrum.
constexpr double kBandWidth = 3000.0;
// Scale of the Gaussian noise added to every windowed sample.
constexpr double kNoiseLevel = 1e-6;
// The voicing test: the share of 100 Hz … 7.9 kHz power below 4 kHz.
constexpr double kVoicedShare = 0.85;
// Lower bounds on f0 for the test and for the measurement. They also set the window lengths that
// AperiodicityLayoutFor sizes the FFTs for: 3 periods at 40 Hz and 4 periods at 47 Hz.
constexpr double kTestLowestF0 = 40.0;
constexpr double kMeasureLowestF0 = 47.0;

// Rounds up: 100 Hz with n = 2048 at fs = 24000 is ceil(8.53) = 9.
size_t Bin(double hz, int32_t n, int32_t fs) {
  return static_cast<size_t>(std::ceil(hz * n / fs));
}

// Measures frames with the buffers of one call.
class FrameMeasurer {
 public:
  // Precomputes one band's Nuttall weights, where weight j sits at position j/(2·band_half),
  // running from 0 to 1 across band_window points.
  FrameMeasurer(std::span<const double> samples, int32_t fs, const AperiodicityLayout& layout,
                RealFftPlan* plan, int32_t fft_size)
      : x_(samples), fs_(fs), layout_(layout), plan_(plan), n_(fft_size) {
    band_weights_.resize(static_cast<size_t>(layout.band_window));
    for (int32_t j = 0; j < layout.band_window; ++j)
      band_weights_[j] = NuttallWindow(static_cast<double>(j) / (2.0 * layout.band_half));
  }

  // Fills row with fft_size/2 + 1 values for the frame at t seconds. Row is written only after
  // every window, transform and band has succeeded, so a false return leaves it as it was.
  bool Measure(double f0, double t, NoiseGeneratorState* state, double* row);

 private:
  // The band's value in dB; false when its transform fails.
  bool BandValue(int32_t band, double* value);

  std::span<const double> x_;
  int32_t fs_;
  // A reference: the layout must outlive the measurer, as the local layout in EstimateAperiodicity
  // does.
  const AperiodicityLayout& layout_;
  RealFftPlan* plan_;
  // n_ is the output FFT size; the plan's own size is measure_fft_size.
  int32_t n_;
  std::vector<double> band_weights_;
  // Scratch buffers reused across frames. BandValue overwrites buffer_, spectrum_ and power_,
  // which Measure has finished with before its band loop.
  std::vector<double> centroid_;
  std::vector<double> second_;
  std::vector<double> buffer_;
  std::vector<double> power_;
  std::vector<double> smoothed_;
  std::vector<double> delay_;
  std::vector<double> slow_;
  std::vector<std::complex<double>> spectrum_;
};

bool FrameMeasurer::Measure(double f0, double t, NoiseGeneratorState* state, double* row) {
  // An f0 below 47 Hz is measured as 47 Hz.
  const double f = std::max(kMeasureLowestF0, f0);
  const int32_t size = plan_->Size();
  // The static centroid: two centroids half a period apart.
  if (!Centroid(x_, fs_, plan_, state, &centroid_, t - 0.25 / f, f) ||
      !Centroid(x_, fs_, plan_, state, &second_, t + 0.25 / f, f))
    return false;
  // At f = 200 Hz the two centroids are taken at t − 1.25 ms and t + 1.25 ms. Their sum is then
  // DC-corrected.
  for (size_t j = 0; j < centroid_.size(); ++j)
    centroid_[j] += second_[j];
  DcCorrection(fs_, size, &centroid_, f);

  // A 4-period Hann-shaped window (blackman false) gives the power spectrum that the centroid is
  // divided by.
  if (!WindowedWaveform(x_, fs_, false, size, state, &buffer_, t, f, 4.0) ||
      !plan_->Forward(buffer_, &spectrum_))
    return false;
  power_.resize(spectrum_.size());
  for (size_t j = 0; j < spectrum_.size(); ++j)
    power_[j] = std::norm(spectrum_[j]);
  DcCorrection(fs_, size, &power_, f);
  LinearSmoothing(power_, fs_, size, f, &smoothed_);

  // The group delay, less its slow trend.
  delay_.resize(centroid_.size());
  // The smoothed power is floored at kPowerFloor, so a bin with no power does not divide by zero.
  for (size_t j = 0; j < delay_.size(); ++j)
    delay_[j] = centroid_[j] / std::max(kPowerFloor, smoothed_[j]);
  // smoothed_ is reused: smoothing over f/2 gives the delay, and smoothing that again over f gives
  // the slow trend subtracted below.
  LinearSmoothingSigned(delay_, fs_, size, f / 2.0, &smoothed_);
  LinearSmoothingSigned(smoothed_, fs_, size, f, &slow_);
  for (size_t j = 0; j < delay_.size(); ++j)
    delay_[j] = smoothed_[j] - slow_[j];

  // Band values on the coarse axis, with the ends at −60 dB and just
  // below 0 dB.
  std::vector<double> extended(layout_.axis.size());
  // Measure is reached only with bands > 0. The axis then has bands + 2 points (0, 3000, …,
  // 3000·bands, fs/2), so extended holds two fixed ends plus one value per band at indices 1 …
  // bands.
  extended.front() = -60.0;
  extended.back() = -1e-12;
  for (int32_t b = 0; b < layout_.bands; ++b) {
    double value = 0.0;
    if (!BandValue(b, &value))
      return false;
    // Shifts the band value by (f − 100)/50 dB and caps it at 0: f = 200 adds 2 dB, and f = 47
    // lowers it by 1.06 dB.
    extended[static_cast<size_t>(b) + 1] = std::min(0.0, value + (f - 100.0) / 50.0);
  }

  const std::vector<double>& axis = layout_.axis;
  // Output bin j lies at j·fs/n Hz. A linear scan finds the axis segment s holding it, the dB
  // value is interpolated in that segment, and it is converted to 10^(value/20), so −60 dB becomes
  // 0.001.
  for (int32_t j = 0; j <= n_ / 2; ++j) {
    const double hz = static_cast<double>(j) * fs_ / n_;
    size_t s = 0;
    while (s + 2 < axis.size() && axis[s + 1] < hz)
      ++s;
    const double span = axis[s + 1] - axis[s];
    const double value =
        span == 0.0 ? extended[s]
                    : extended[s] + (extended[s + 1] - extended[s]) * (hz - axis[s]) / span;
    row[j] = std::exp(value * (M_LN10 / 20.0));
  }
  return true;
}

bool FrameMeasurer::BandValue(int32_t band, double* value) {
  const int32_t size = plan_->Size();
  // The band's centre bin: 3000·(b+1)·size/fs, truncated. Window points that fall outside delay_
  // stay zero.
  const int64_t centre = static_cast<int64_t>(kBandWidth * (band + 1) * size / fs_);
  buffer_.assign(static_cast<size_t>(size), 0.0);
  for (int64_t j = 0; j < layout_.band_window; ++j) {
    const int64_t index = centre - layout_.band_half + j;
    if (index >= 0 && index < static_cast<int64_t>(delay_.size()))
      buffer_[j] = delay_[static_cast<size_t>(index)] * band_weights_[j];
  }
  if (!plan_->Forward(buffer_, &spectrum_))
    return false;
  power_.resize(spectrum_.size());
  for (size_t j = 0; j < spectrum_.size(); ++j)
    power_[j] = std::norm(spectrum_[j]);
  // After an ascending sort, the running sums make power_[k] the total of the k+1 smallest powers.
  std::sort(power_.begin(), power_.end());
  for (size_t j = 1; j < power_.size(); ++j)
    power_[j] += power_[j - 1];
  const int64_t half = size / 2;
  // low is half + 1 − bound, clamped to at least 2, less 2: half = 512 with bound = 20 gives 491,
  // and any bound ≥ half − 1 gives 0. The value is the dB ratio of that partial sum to the sum up
  // to index half.
  const int64_t low = std::max<int64_t>(half + 1 - layout_.bound, 2) - 2;
  *value = 10.0 * std::log10(std::max(
                       kPowerFloor, power_[static_cast<size_t>(low)] /
                                   std::max(kPowerFloor, power_[static_cast<size_t>(half)])));
  return true;
}

// Whether the frame holds more than 85 % of its 100 Hz … 7.9 kHz power
// below 4 kHz; false too when its window or transform fails.
bool PassesVoicingTest(std::span<const double> samples, int32_t fs, RealFftPlan* plan,
                       NoiseGeneratorState* shared, double f0, double t,
                       std::vector<double>* buffer,
                       std::vector<std::complex<double>>* spectrum) {
  const int32_t n = plan->Size();
  // Uses a Blackman window of 3 periods, with f0 raised to at least 40 Hz.
  if (!WindowedWaveform(samples, fs, true, n, shared, buffer, t, std::max(kTestLowestF0, f0), 3.0) ||
      !plan->Forward(*buffer, spectrum))
    return false;
  // Bins b0+1 … b2 form the total and b0+1 … b1 the low part, with b1 and b2 capped at n/2. For n
  // = 2048 at fs = 24000, b0 = 9, b1 = 342 and b2 = 675.
  const size_t half = static_cast<size_t>(n / 2);
  const size_t b0 = Bin(100.0, n, fs);
  const size_t b1 = std::min(Bin(4000.0, n, fs), half);
  const size_t b2 = std::min(Bin(7900.0, n, fs), half);
  double total = 0.0;
  double low = 0.0;
  for (size_t k = b0 + 1; k <= b2; ++k) {
    const double power = std::norm((*spectrum)[k]);
    total += power;
    if (k <= b1)
      low += power;
  }
  return low / std::max(kPowerFloor, total) > kVoicedShare;
}

}  // namespace

AperiodicityLayout AperiodicityLayoutFor(int32_t fs) {
  AperiodicityLayout layout;
  layout.measure_fft_size = VocoderFftSizeFor(std::trunc(4.0 * fs / 47.0 + 1.0));
  layout.test_fft_size = VocoderFftSizeFor(std::trunc(3.0 * fs / 40.0 + 1.0));
  // Bands step by 3 kHz up to the lesser of 15 kHz and 3 kHz below Nyquist. fs = 24000 gives
  // min(15000, 9000)/3000 = 3 bands, with axis 0, 3000, 6000, 9000, 12000. Any fs below 12000
  // gives no band and an empty axis.
  layout.bands = static_cast<int32_t>(std::min(15000.0, fs / 2.0 - kBandWidth) / kBandWidth);
  if (layout.bands > 0) {
    for (int32_t b = 0; b <= layout.bands; ++b)
      layout.axis.push_back(kBandWidth * b);
    layout.axis.push_back(fs / 2.0);
  }
  // band_half is the number of measurement bins in 3 kHz, truncated: N/8 at fs = 24000. The band
  // window covers 2·band_half + 1 bins around a centre.
  layout.band_half = static_cast<int32_t>(kBandWidth * layout.measure_fft_size / fs);
  layout.band_window = 2 * layout.band_half + 1;
  layout.bound = static_cast<int32_t>(8.0 * layout.measure_fft_size / layout.band_window + 0.5);
  return layout;
}

bool WindowedWaveform(std::span<const double> samples, int32_t fs, bool blackman, int32_t size,
                      NoiseGeneratorState* state, std::vector<double>* out, double t, double f,
                      double ratio) {
  // h is half the window in samples: ratio periods of f, halved and rounded. fs = 24000, f = 200
  // and ratio 4 give h = 240, a 481-sample window that must fit in size.
  const int64_t h = static_cast<int64_t>(fs * ratio / f * 0.5 + 0.5);
  if (2 * h + 1 > size)
    return false;
  out->assign(static_cast<size_t>(size), 0.0);
  // Adds 0.501 before truncating, so fractional parts from 0.499 up round up. samples must be
  // non-empty so that last is at least 0; indices outside the input repeat the first or last
  // sample.
  const int64_t origin = static_cast<int64_t>(t * fs + 0.501);
  const int64_t last = static_cast<int64_t>(samples.size()) - 1;
  double window_sum = 0.0;
  double sum = 0.0;
  std::vector<double> window(static_cast<size_t>(2 * h + 1));
  for (int64_t m = -h; m <= h; ++m) {
    // At m = 0 both windows are 1. At m = ±h, position·f is about 1, so c ≈ −1 and both fall to
    // about 0.
    const double position = 2.0 * m / ratio / fs;
    // cos 2x = 2·cos² x − 1: one cosine per sample.
    const double c = std::cos(M_PI * position * f);
    const double w = blackman ? 0.42 + 0.5 * c + 0.08 * (2.0 * c * c - 1.0) : 0.5 * c + 0.5;
    const double sample = samples[static_cast<size_t>(std::clamp(origin + m, int64_t{0}, last))];
    // Each call draws 2h + 1 values from the noise state.
    const double value = (sample + NextGaussian(state) * kNoiseLevel) * w;
    window[m + h] = w;
    (*out)[m + h] = value;
    window_sum += w;
    sum += value;
  }
  // Subtracting the window times the window-weighted mean leaves the output with zero sum.
  const double mean = sum / std::max(kPowerFloor, window_sum);
  for (size_t k = 0; k < window.size(); ++k)
    (*out)[k] -= window[k] * mean;
  return true;
}

bool Centroid(std::span<const double> samples, int32_t fs, RealFftPlan* plan,
              NoiseGeneratorState* state, std::vector<double>* out, double t, double f) {
  const int32_t n = plan->Size();
  std::vector<double> buffer;
  if (!WindowedWaveform(samples, fs, true, n, state, &buffer, t, f, 4.0))
    return false;
  double energy = 0.0;
  for (double value : buffer)
    energy += value * value;
  // Scales the windowed segment to unit energy before either transform.
  const double scale = 1.0 / std::sqrt(std::max(kPowerFloor, energy));
  for (double& value : buffer)
    value *= scale;
  std::vector<std::complex<double>> first;
  std::vector<std::complex<double>> second;
  if (!plan->Forward(buffer, &first))
    return false;
  // Weights sample k by k + 1 for the second transform. out is Re(X)·Re(Y) + Im(X)·Im(Y), the
  // numerator that Measure divides by smoothed power.
  for (int32_t k = 0; k < n; ++k)
    buffer[k] *= k + 1;
  if (!plan->Forward(buffer, &second))
    return false;
  out->resize(first.size());
  for (size_t j = 0; j < first.size(); ++j)
    (*out)[j] = first[j].real() * second[j].real() + first[j].imag() * second[j].imag();
  return true;
}

bool EstimateAperiodicity(std::span<const double> samples, int32_t fs,
                          const VocoderAnalysisOptions& options, const VocoderAnalysis& analysis,
                          int32_t fft_size, std::vector<double>* aperiodicity) {
  // Rejects empty samples, no frames, a null output, a non-positive rate or size, and a frame
  // period that is not positive and finite.
  if (samples.empty() || analysis.f0.empty() || !aperiodicity || fs <= 0 || fft_size <= 0 ||
      !std::isfinite(options.frame_period_ms) || !(options.frame_period_ms > 0.0))
    return false;
  // The output is frame-major: frame i's bins start at i·bins, e.g. 513 per frame for fft_size
  // 1024.
  const size_t bins = static_cast<size_t>(fft_size / 2 + 1);
  const std::vector<double>& f0 = analysis.f0;
  aperiodicity->assign(f0.size() * bins, kFullAperiodicity);
  const AperiodicityLayout layout = AperiodicityLayoutFor(fs);
  RealFftPlan test_plan(layout.test_fft_size);
  if (!test_plan.IsValid())
    return false;
  // With no band, every frame keeps kFullAperiodicity and the call succeeds.
  if (layout.bands <= 0)
    return true;

  // The voicing test draws from one state in frame order; each measured
  // frame starts from where the test stood and the shared state skips the
  // draws that frame's measurement will make.
  NoiseGeneratorState shared;
  std::vector<NoiseGeneratorState> states(f0.size());
  std::vector<bool> measured(f0.size(), false);
  std::vector<double> buffer;
  std::vector<std::complex<double>> spectrum;
  for (size_t i = 0; i < f0.size(); ++i) {
    // Zero, negative and NaN f0 all skip the frame.
    if (!(f0[i] > 0.0))
      continue;
    // Frame i is at i times the period: frame 10 at 5 ms is at 0.05 s.
    const double t = static_cast<double>(i) * options.frame_period_ms / 1000.0;
    if (!PassesVoicingTest(samples, fs, &test_plan, &shared, f0[i], t, &buffer, &spectrum))
      continue;
    measured[i] = true;
    states[i] = shared;
    // g equals the h that WindowedWaveform uses for 4 periods at the measured f, and Measure
    // windows three times. So fs = 24000 with f0 = 200 skips 3·481 = 1443 draws.
    const int64_t g =
        static_cast<int64_t>(0.5 * 4.0 * fs / std::max(kMeasureLowestF0, f0[i]) + 0.5);
    for (int64_t k = 0; k < 3 * (2 * g + 1); ++k)
      NextGaussian(&shared);
  }

  // This failure comes after the test pass, with the output already filled with kFullAperiodicity.
  if (layout.band_window > layout.measure_fft_size)
    return false;
  RealFftPlan plan(layout.measure_fft_size);
  if (!plan.IsValid())
    return false;
  FrameMeasurer measurer(samples, fs, layout, &plan, fft_size);
  for (size_t i = 0; i < f0.size(); ++i) {
    if (!measured[i])
      continue;
    const double t = static_cast<double>(i) * options.frame_period_ms / 1000.0;
    // One failing frame ends the estimate with false; rows written before it stay.
    if (!measurer.Measure(f0[i], t, &states[i], aperiodicity->data() + i * bins))
      return false;
  }
  return true;
}

}  // namespace tamrel::kelvora::tts
