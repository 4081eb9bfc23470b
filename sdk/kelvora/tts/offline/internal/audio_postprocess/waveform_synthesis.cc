/*
 * Renders a waveform from a vocoder analysis, driven by a separate F0 contour with the same frame
 * count. SynthesizeWaveform turns the contour into per-sample F0 and voicing tracks, places pulses
 * by accumulating phase, and draws each pulse's noise. One PulseRenderer then overlap-adds every
 * pulse into the output in order, with all transforms going through one RealFftPlan of the
 * analysis's size. Each pulse adds a minimum-phase response of the envelope's periodic share,
 * delayed by the pulse's fraction of a sample, to noise filtered by the aperiodic share.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/waveform_synthesis.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/aperiodicity.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_generator.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

// The pulse rate used across unvoiced samples, so noise is still laid down in pulse-sized pieces
// there.
constexpr double kUnvoicedPulseRate = 500.0;  // Hz
// A voiced pulse gets a periodic part only while the squared aperiodicity at bin 0 is at most this
// value.
constexpr double kPeriodicLimit = 0.999;
constexpr double kMinimumRatio = 1e-12;

// The two frames around a time and the weight of the second.
struct FramePair {
  size_t a;
  size_t b;
  double r;
};

// u is the time in frames: sample 100 at 16000 Hz and 5 ms gives u = 1.25, so frames 1 and 2 with
// r = 0.25. Past the last frame both indices point at the last frame and r is 0; frames must be at
// least 1.
FramePair FramesAt(double sample, int32_t fs, double frame_period_ms, size_t frames) {
  const double u = sample / fs / (frame_period_ms / 1000.0);
  const size_t a = std::min(static_cast<size_t>(u), frames - 1);
  const size_t b = std::min(a + 1, frames - 1);
  return {a, b, a != b ? u - static_cast<double>(a) : 0.0};
}

struct Tracks {
  std::vector<double> f0;
  std::vector<uint8_t> voiced;
};

Tracks BuildTracks(std::span<const double> contour, int32_t fs, int32_t fft_size,
                   double frame_period_ms, size_t n) {
  // Rates below one bin plus 1 Hz count as unvoiced: 16000 / 1024 + 1 = 16.625 Hz.
  const double lowest = static_cast<double>(fs) / fft_size + 1.0;
  std::vector<double> f0(contour.begin(), contour.end());
  for (double& value : f0) {
    if (value < lowest)
      value = 0.0;
  }
  Tracks tracks{std::vector<double>(n), std::vector<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) {
    const FramePair p = FramesAt(static_cast<double>(i), fs, frame_period_ms, f0.size());
    // A sample is voiced when the interpolated voicing weight is over 0.5. Its F0 interpolates the
    // two frames' values, and unvoiced samples run at kUnvoicedPulseRate.
    const double v = (1.0 - p.r) * (f0[p.a] > 0.0) + p.r * (f0[p.b] > 0.0);
    tracks.voiced[i] = v > 0.5;
    tracks.f0[i] = tracks.voiced[i] ? f0[p.a] + (f0[p.b] - f0[p.a]) * p.r : kUnvoicedPulseRate;
  }
  return tracks;
}

// A pulse wherever the wrapped phase jumps back, at the sample before the
// jump, shifted by the fraction of a sample where it crossed a whole cycle.
// The phase is kept in cycles rather than radians: the same test and
// fraction, but exact for rates that divide fs by a power of two (500 Hz
// at 16 kHz), so such pulses land on a fixed spacing without jitter.
std::vector<SynthesisPulse> PlacePulses(const std::vector<double>& f0, int32_t fs) {
  std::vector<SynthesisPulse> pulses;
  double phase = f0[0] / fs;
  double previous = std::fmod(phase, 1.0);
  for (size_t i = 1; i < f0.size(); ++i) {
    phase += f0[i] / fs;
    const double wrapped = std::fmod(phase, 1.0);
    if (std::fabs(wrapped - previous) > 0.5) {
      const double y1 = previous - 1.0;
      // x is where the line from previous − 1 to wrapped crosses zero: previous 0.9 and wrapped
      // 0.1 give x = 0.5, half a sample after i − 1.
      const double x = std::clamp(-y1 / (wrapped - y1), 0.0, 1.0);
      // The shift is stored in seconds; the noise length and the periodic flag are filled in
      // later.
      pulses.push_back({static_cast<int64_t>(i) - 1, x / fs, 0, false});
    }
    previous = wrapped;
  }
  return pulses;
}

// A raised-cosine window of unit sum that takes the periodic response's DC
// out without a step.
std::vector<double> DcRemover(int32_t n) {
  std::vector<double> d(static_cast<size_t>(n));
  // For an even n, the two mirrored writes cover every entry. Using (k + 1) / (n + 1) keeps every
  // weight above zero.
  for (int32_t k = 0; k < n / 2; ++k) {
    d[k] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (k + 1) / (n + 1.0));
    d[n - 1 - k] = d[k];
  }
  double sum = 0.0;
  for (double value : d)
    sum += value;
  for (double& value : d)
    value /= sum;
  return d;
}

// Every pulse's noise, drawn in pulse order from one freshly seeded
// generator, its length the spacing to the next pulse.
std::vector<std::vector<double>> DrawNoise(std::vector<SynthesisPulse>* pulses, int32_t fs,
                                           int32_t fft_size) {
  std::vector<SynthesisPulse>& p = *pulses;
  for (size_t i = 0; i < p.size(); ++i) {
    int64_t length;
    // A lone pulse takes 1 ms of noise, the last of several copies its predecessor's length, and
    // the others span to the next pulse. Every length is capped at the transform size so it fits
    // Render's buffer.
    if (p.size() == 1)
      length = std::max(1, fs / 1000);
    else if (i + 1 < p.size())
      length = std::max<int64_t>(1, p[i + 1].index - p[i].index);
    else
      length = p[i - 1].noise_length;
    p[i].noise_length = static_cast<int32_t>(std::min<int64_t>(length, fft_size));
  }
  NoiseGeneratorState state;
  std::vector<std::vector<double>> noise(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    std::vector<double>& values = noise[i];
    values.resize(static_cast<size_t>(p[i].noise_length));
    double sum = 0.0;
    for (double& value : values) {
      value = NextGaussian(&state);
      sum += value;
    }
    const double mean = sum / static_cast<double>(values.size());
    // Removing the mean makes each pulse's noise sum to zero.
    for (double& value : values)
      value -= mean;
  }
  return noise;
}

// Renders pulses one at a time into a shared output buffer. It holds the analysis by reference, so
// the analysis must outlive it, and it reuses its spectra and buffers from pulse to pulse.
class PulseRenderer {
 public:
  PulseRenderer(const VocoderAnalysis& analysis, int32_t fs, RealFftPlan* plan)
      : analysis_(analysis),
        fs_(fs),
        plan_(plan),
        n_(plan->Size()),
        bins_(static_cast<size_t>(n_ / 2 + 1)),
        dc_remover_(DcRemover(n_)) {}

  bool Render(SynthesisPulse* pulse, std::span<const double> noise, bool voiced,
              std::vector<double>* out);

 private:
  void Parameters(int64_t sample);

  const VocoderAnalysis& analysis_;
  int32_t fs_;
  RealFftPlan* plan_;
  int32_t n_;
  size_t bins_;
  std::vector<double> dc_remover_;
  std::vector<double> envelope_;
  std::vector<double> ratio_;
  std::vector<double> power_;
  std::vector<double> buffer_;
  std::vector<double> periodic_;
  std::vector<double> aperiodic_;
  std::vector<std::complex<double>> noise_spectrum_;
  std::vector<std::complex<double>> response_;
};

void PulseRenderer::Parameters(int64_t sample) {
  const FramePair p = FramesAt(static_cast<double>(sample), fs_, analysis_.frame_period_ms,
                               analysis_.f0.size());
  const double* sa = analysis_.spectrogram.data() + p.a * bins_;
  const double* sb = analysis_.spectrogram.data() + p.b * bins_;
  const double* aa = analysis_.aperiodicity.data() + p.a * bins_;
  const double* ab = analysis_.aperiodicity.data() + p.b * bins_;
  envelope_.resize(bins_);
  ratio_.resize(bins_);
  for (size_t k = 0; k < bins_; ++k) {
    envelope_[k] = sa[k] + (sb[k] - sa[k]) * p.r;
    // Clamped before interpolating, then squared into a power ratio.
    const double a0 = std::clamp(aa[k], kMinimumRatio, kFullAperiodicity);
    const double a1 = std::clamp(ab[k], kMinimumRatio, kFullAperiodicity);
    const double ratio = a0 + (a1 - a0) * p.r;
    ratio_[k] = ratio * ratio;
  }
}

bool PulseRenderer::Render(SynthesisPulse* pulse, std::span<const double> noise, bool voiced,
                           std::vector<double>* out) {
  buffer_.assign(static_cast<size_t>(n_), 0.0);
  // The noise is at most n_ long, because DrawNoise caps it, and is zero-padded up to the
  // transform size.
  std::copy(noise.begin(), noise.end(), buffer_.begin());
  if (!plan_->Forward(buffer_, &noise_spectrum_))
    return false;
  Parameters(pulse->index);
  pulse->periodic = voiced && ratio_[0] <= kPeriodicLimit;

  power_.resize(bins_);
  if (pulse->periodic) {
    for (size_t k = 0; k < bins_; ++k)
      power_[k] = envelope_[k] * (1.0 - ratio_[k]) + kMinimumRatio;
    if (!MinimumPhaseSpectrum(power_, plan_, &response_))
      return false;
    // The fractional delay of the pulse as a linear phase.
    const double theta = 2.0 * M_PI * pulse->shift * fs_ / n_;
    // theta is the delay of shift·fs samples taken as a fraction of n_ samples, so bin k turns by
    // k·theta.
    for (size_t k = 0; k < bins_; ++k)
      response_[k] *= std::polar(1.0, -static_cast<double>(k) * theta);
    if (!plan_->Inverse(response_, &periodic_))
      return false;
  }
  // The aperiodic share filters the noise; an unvoiced pulse uses the whole envelope.
  for (size_t k = 0; k < bins_; ++k)
    power_[k] = voiced ? envelope_[k] * ratio_[k] : envelope_[k];
  if (!MinimumPhaseSpectrum(power_, plan_, &response_))
    return false;
  for (size_t k = 0; k < bins_; ++k)
    response_[k] *= noise_spectrum_[k];
  if (!plan_->Inverse(response_, &aperiodic_))
    return false;

  const int32_t half = n_ / 2;
  double dc = 0.0;
  if (pulse->periodic) {
    // dc sums the causal half that the output uses below. Subtracting dc times the unit-sum window
    // over all n_ samples leaves the periodic part summing to zero.
    for (int32_t j = 0; j < half; ++j)
      dc += periodic_[j];
  }
  const double gain = std::sqrt(static_cast<double>(pulse->noise_length));
  const int64_t length = static_cast<int64_t>(out->size());
  for (int32_t j = 0; j < n_; ++j) {
    // The n_ samples are centred on the pulse. j = half lands at index + 1 and reads response
    // sample 0, while j < half reads the circular tail, which the periodic part leaves out.
    // Samples outside `out` are skipped.
    const int64_t o = pulse->index - half + 1 + j;
    if (o < 0 || o >= length)
      continue;
    const int32_t m = (j + half) % n_;
    double periodic = 0.0;
    // Each inverse transform's result is scaled by 1/n_ at this point, as in MinimumPhaseSpectrum.
    if (pulse->periodic)
      periodic = (j < half ? 0.0 : periodic_[m]) - dc * dc_remover_[j];
    (*out)[o] += (periodic * gain + aperiodic_[m]) / n_;
  }
  return true;
}

}  // namespace

bool MinimumPhaseSpectrum(std::span<const double> power, RealFftPlan* plan,
                          std::vector<std::complex<double>>* out) {
  if (!out || !plan || !plan->IsValid())
    return false;
  const int32_t n = plan->Size();
  const size_t bins = static_cast<size_t>(n / 2 + 1);
  if (power.size() != bins)
    return false;
  std::vector<std::complex<double>> log_magnitude(bins);
  // Half the log of the floored power is the log amplitude; the imaginary parts are zero.
  for (size_t k = 0; k < bins; ++k)
    log_magnitude[k] = {0.5 * std::log(std::max(kPowerFloor, power[k])), 0.0};
  std::vector<double> cepstrum;
  if (!plan->Inverse(log_magnitude, &cepstrum))
    return false;
  // Fold the anticausal half onto the causal one.
  cepstrum[0] /= n;
  // Scaling by 1/n normalises the inverse, and doubling bins 1 … n/2 − 1 folds their mirror images
  // in. The zeroed upper half then leaves a causal cepstrum, whose transform's imaginary part is
  // the minimum phase.
  for (int32_t q = 1; q < n / 2; ++q)
    cepstrum[q] *= 2.0 / n;
  cepstrum[n / 2] /= n;
  std::fill(cepstrum.begin() + n / 2 + 1, cepstrum.end(), 0.0);
  if (!plan->Forward(cepstrum, &log_magnitude))
    return false;
  out->resize(bins);
  for (size_t k = 0; k < bins; ++k)
    (*out)[k] = std::polar(std::exp(log_magnitude[k].real()), log_magnitude[k].imag());
  return true;
}

bool SynthesizeWaveform(const VocoderAnalysis& analysis, std::span<const double> f0, int32_t fs,
                        size_t n, std::vector<double>* out, std::vector<SynthesisPulse>* pulses) {
  const size_t frames = analysis.f0.size();
  const int32_t fft_size = analysis.fft_size;
  // f0 must have exactly as many frames as the analysis, because both are read on one grid.
  if (fs <= 0 || !out || f0.empty() || f0.size() != frames || fft_size <= 0)
    return false;
  const size_t values = frames * static_cast<size_t>(fft_size / 2 + 1);
  if (analysis.spectrogram.size() != values || analysis.aperiodicity.size() != values ||
      !(analysis.frame_period_ms > 0.0))
    return false;
  RealFftPlan plan(fft_size);
  if (!plan.IsValid())
    return false;

  // The result is built on the side and moved into `out` only on success; on failure `out` is left
  // untouched.
  std::vector<double> result(n, 0.0);
  std::vector<SynthesisPulse> placed;
  // Below 2 samples no pulse can be placed, and the output stays all zeros.
  if (n >= 2) {
    const Tracks tracks = BuildTracks(f0, fs, fft_size, analysis.frame_period_ms, n);
    placed = PlacePulses(tracks.f0, fs);
    const std::vector<std::vector<double>> noise = DrawNoise(&placed, fs, fft_size);
    PulseRenderer renderer(analysis, fs, &plan);
    for (size_t p = 0; p < placed.size(); ++p) {
      if (!renderer.Render(&placed[p], noise[p], tracks.voiced[placed[p].index] != 0, &result))
        return false;
    }
  }
  *out = std::move(result);
  if (pulses)
    *pulses = std::move(placed);
  return true;
}

}  // namespace tamrel::kelvora::tts
