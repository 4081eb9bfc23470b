/*
 * Generates deterministic test signals from a seed and converts between sample formats.
 * SignalRandom is the only source of randomness, and noise and speech generators draw from a
 * caller-owned instance, so the order of calls on one instance decides which numbers each
 * generator gets. Generators return floats on the 16-bit scale. WhiteNoise, PinkNoise and
 * SpeechLike rescale their output to an exact RMS through ScaleToRms, and SpeechLike runs a
 * harmonic source through SpeechResonator formant filters. The remaining functions mix,
 * interleave, split and convert signals.
 */
#include "testing/dsp/test_signals.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace tamrel::test {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Advances x in place and returns a mixed form of its new value; used only to fill the four state
// words from the seed.
uint64_t SplitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t RotateLeft(uint64_t x, int k) {
  // k must be in 1..63 for the shifts to be defined; callers here pass 7 and 45.
  return (x << k) | (x >> (64 - k));
}

// Rescales so that the mean square over all samples equals rms squared; a zero-energy or empty
// signal is left as it is.
void ScaleToRms(std::vector<float>& x, double rms) {
  double energy = 0.0;
  for (float v : x)
    energy += static_cast<double>(v) * v;
  if (energy <= 0.0)
    return;
  const double gain = rms / std::sqrt(energy / static_cast<double>(x.size()));
  for (float& v : x)
    v = static_cast<float>(v * gain);
}

// A formant resonator with unit gain at DC (two poles at the formant).
struct SpeechResonator {
  // The defaults a = 1 and b = c = 0 pass input through unchanged until Set is called. y1 and y2
  // are the last two outputs and are kept when Set changes the coefficients.
  double a = 1, b = 0, c = 0, y1 = 0, y2 = 0;
  void Set(double frequency, double bandwidth, int rate) {
    const double t = 1.0 / rate;
    // Pole radius r = exp(-π·bandwidth/rate), giving c = -r² and b = 2r·cos(2π·frequency/rate).
    c = -std::exp(-kTwoPi * bandwidth * t);
    b = 2.0 * std::exp(-std::numbers::pi * bandwidth * t) * std::cos(kTwoPi * frequency * t);
    // a = 1 - b - c makes the gain at DC, a / (1 - b - c), exactly 1.
    a = 1.0 - b - c;
  }
  double Run(double x) {
    const double y = a * x + b * y1 + c * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

// Each of the four state words takes the next splitmix64 output from the local copy of the seed.
SignalRandom::SignalRandom(uint64_t seed) {
  for (uint64_t& s : s_)
    s = SplitMix64(seed);
}

uint64_t SignalRandom::NextU64() {
  // The output is computed from s_[1] before the state moves on.
  const uint64_t result = RotateLeft(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = RotateLeft(s_[3], 45);
  return result;
}

double SignalRandom::Uniform() {
  // The top 53 bits fill a double's mantissa exactly, giving values k·2^-53 for k in 0..2^53 - 1.
  return static_cast<double>(NextU64() >> 11) * 0x1.0p-53;
}

double SignalRandom::Gaussian() {
  // Box-Muller gives two independent normals per pair of uniforms. The second is kept in spare_
  // and returned by the next call, so calls alternate between drawing two uniforms and drawing
  // none.
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  const double u1 = 1.0 - Uniform();  // (0, 1]: the logarithm stays finite.
  const double u2 = Uniform();
  const double radius = std::sqrt(-2.0 * std::log(u1));
  spare_ = radius * std::sin(kTwoPi * u2);
  has_spare_ = true;
  return radius * std::cos(kTwoPi * u2);
}

double DbfsToAmplitude(double dbfs) {
  // 0 dBFS gives 32768 and -6 dBFS about 16423.
  return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

std::vector<float> Sine(int rate, double frequency, double amplitude, size_t samples,
                        double phase) {
  std::vector<float> x(samples);
  for (size_t n = 0; n < samples; ++n)
    x[n] = static_cast<float>(amplitude * std::sin(kTwoPi * frequency * n / rate + phase));
  return x;
}

std::vector<float> Square(int rate, double frequency, double amplitude, size_t samples) {
  std::vector<float> x(samples);
  for (size_t n = 0; n < samples; ++n) {
    const double cycles = frequency * n / rate;
    // The first half of each cycle is +amplitude and the second -amplitude. At 1000 Hz and a rate
    // of 8000, samples 0..3 are positive and 4..7 negative.
    x[n] = static_cast<float>(cycles - std::floor(cycles) < 0.5 ? amplitude : -amplitude);
  }
  return x;
}

std::vector<float> Impulse(size_t samples, size_t position, double amplitude) {
  std::vector<float> x(samples, 0.0f);
  // A position past the end gives all zeros.
  if (position < samples)
    x[position] = static_cast<float>(amplitude);
  return x;
}

std::vector<float> WhiteNoise(SignalRandom& random, size_t samples, double rms) {
  std::vector<float> x(samples);
  for (float& v : x)
    v = static_cast<float>(random.Gaussian());
  ScaleToRms(x, rms);
  return x;
}

std::vector<float> PinkNoise(SignalRandom& random, size_t samples, double rms) {
  // Paul Kellet's pinking filter: within 0.05 dB of -3 dB/octave above
  // 9 Hz at 44.1 kHz.
  double b[7] = {};
  std::vector<float> x(samples);
  for (float& v : x) {
    const double w = random.Gaussian();
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    v = static_cast<float>(b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362);
    // b[6] is added before it is updated, so it contributes the previous sample's white value as a
    // one-sample delay term.
    b[6] = w * 0.115926;
  }
  ScaleToRms(x, rms);
  return x;
}

std::vector<float> LinearSweep(int rate, double f0, double f1, double amplitude, size_t samples) {
  std::vector<float> x(samples);
  const double duration = static_cast<double>(samples) / rate;
  for (size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / rate;
    // The phase 2π(f0·t + (f1 - f0)·t²/(2·duration)) has instantaneous frequency f0 + (f1 -
    // f0)·t/duration. That is f0 at the start and reaches f1 at t = duration, one sample past the
    // last.
    x[n] = static_cast<float>(
        amplitude * std::sin(kTwoPi * (f0 * t + (f1 - f0) * t * t / (2.0 * duration))));
  }
  return x;
}

std::vector<float> LogSweep(int rate, double f0, double f1, double amplitude, size_t samples) {
  std::vector<float> x(samples);
  const double duration = static_cast<double>(samples) / rate;
  const double k = std::log(f1 / f0);
  for (size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / rate;
    // Instantaneous frequency f0·(f1/f0)^(t/duration); the phase is its integral, starting at 0 at
    // t = 0. f0 and f1 must be non-zero and of one sign for the logarithm.
    x[n] = static_cast<float>(
        amplitude * std::sin(kTwoPi * f0 * duration / k * (std::exp(t / duration * k) - 1.0)));
  }
  return x;
}

std::vector<float> Multitone(int rate, double amplitude, size_t samples) {
  std::vector<float> x(samples, 0.0f);
  const int tones = static_cast<int>(std::size(kMultitoneFrequencies));
  for (int k = 0; k < tones; ++k) {
    // Tones at or above half the rate are left out, yet tones stays 7 and k keeps its index, so
    // the remaining tones keep the same phases at every rate. At a rate of 8000 only 5000 Hz is
    // dropped.
    if (kMultitoneFrequencies[k] >= rate / 2.0)
      continue;
    const double phase = -std::numbers::pi * k * (k + 1) / tones;
    for (size_t n = 0; n < samples; ++n)
      x[n] += static_cast<float>(
          amplitude * std::cos(kTwoPi * kMultitoneFrequencies[k] * n / rate + phase));
  }
  return x;
}

std::vector<int16_t> NoiseBurstsS16(SignalRandom& random, int channels, size_t frames,
                                    size_t segment, std::span<const int> levels) {
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < pcm.size(); ++i) {
    // The top 15 bits minus 16384, giving integers in -16384..16383.
    const int noise = static_cast<int>(random.NextU64() >> 49) - 16384;
    // Sample i belongs to frame i / channels, and all channels of a frame share one level. Frames
    // 0..segment-1 use levels[0], the next segment levels[1], wrapping at the end of levels.
    const int level = levels[(i / static_cast<size_t>(channels) / segment) % levels.size()];
    // Integer product, then division truncating towards zero; a level of 64 keeps the noise as
    // drawn and 32 halves it.
    pcm[i] = static_cast<int16_t>(noise * level / 64);
  }
  return pcm;
}

std::vector<float> SpeechLike(SignalRandom& random, int rate, size_t samples, double level_dbfs) {
  // Formants (F1, F2, F3) of five vowels.
  static constexpr double kVowels[5][3] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};
  static constexpr double kBandwidths[3] = {80, 100, 120};
  // rate / 4 samples per syllable matches the 4 Hz envelope below, which is zero at each multiple
  // of 0.25 s. When rate is a multiple of 4, each vowel change falls where the envelope is zero.
  const size_t syllable = static_cast<size_t>(rate / 4);
  const double glide_phase = random.Uniform() * kTwoPi;
  SpeechResonator formants[3];
  std::vector<float> x(samples);
  double source_phase = 0.0;
  for (size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / rate;
    if (n % syllable == 0) {
      // One NextU64 per syllable picks the vowel. Formant frequencies are capped at 0.45 × rate to
      // stay below half the rate. The resonators keep their state across the change.
      const auto& vowel = kVowels[random.NextU64() % 5];
      for (int f = 0; f < 3; ++f)
        formants[f].Set(std::min(vowel[f], 0.45 * rate), kBandwidths[f], rate);
    }
    const double f0 = 175.0 + 75.0 * std::sin(kTwoPi * 0.7 * t + glide_phase);
    // The phase is accumulated and wrapped to [0, 2π) so it stays accurate over long signals while
    // f0 varies.
    source_phase = std::fmod(source_phase + kTwoPi * f0 / rate, kTwoPi);
    // Harmonics falling at 6 dB per octave, faded out towards 0.45 × rate.
    // sin(k × phase) by rotating (cos, sin) one phase step per harmonic: a
    // hundred sine calls per sample made this generator the main cost of
    // the echo scenarios.
    const double step_cos = std::cos(source_phase);
    const double step_sin = std::sin(source_phase);
    double harmonic_cos = step_cos;
    double harmonic_sin = step_sin;
    double source = 0.0;
    // At 16 kHz the limit is 7200 Hz. With f0 = 200 Hz, harmonics 1..35 are summed and the fade
    // starts at position 0.8, from harmonic 29 on.
    for (int k = 1; k * f0 < 0.45 * rate; ++k) {
      const double position = k * f0 / (0.45 * rate);
      const double fade =
          position < 0.8 ? 1.0 : std::pow(std::cos((position - 0.8) / 0.2 * std::numbers::pi / 2), 2);
      source += fade / k * harmonic_sin;
      // Angle addition gives (cos, sin) of (k + 1)·phase from those of k·phase and of phase.
      const double next_cos = harmonic_cos * step_cos - harmonic_sin * step_sin;
      harmonic_sin = harmonic_sin * step_cos + harmonic_cos * step_sin;
      harmonic_cos = next_cos;
    }
    double y = source;
    for (SpeechResonator& formant : formants)
      y = formant.Run(y);
    // The last 0.5 s of every 2 s is silent.
    const bool pause = std::fmod(t, 2.0) >= 1.5;
    const double envelope = pause ? 0.0 : 0.5 - 0.5 * std::cos(kTwoPi * 4.0 * t);
    x[n] = static_cast<float>(y * envelope);
  }
  // Scaling is over the whole signal, pauses included.
  ScaleToRms(x, DbfsToAmplitude(level_dbfs));
  return x;
}

std::vector<float> MixAtSnr(std::span<const float> signal, std::span<const float> noise,
                            double snr_db) {
  // Only the first signal.size() noise samples are used and measured.
  assert(noise.size() >= signal.size());
  double signal_energy = 0.0, noise_energy = 0.0;
  for (size_t n = 0; n < signal.size(); ++n) {
    signal_energy += static_cast<double>(signal[n]) * signal[n];
    noise_energy += static_cast<double>(noise[n]) * noise[n];
  }
  // Energies are taken over the signal's length, so equal energies and snr_db = 20 give gain 0.1.
  // Silent noise gives gain 0 and the output is a copy of the signal.
  const double gain =
      noise_energy > 0.0 ? std::sqrt(signal_energy / noise_energy * std::pow(10.0, -snr_db / 10.0))
                         : 0.0;
  std::vector<float> x(signal.size());
  for (size_t n = 0; n < signal.size(); ++n)
    x[n] = static_cast<float>(signal[n] + gain * noise[n]);
  return x;
}

std::vector<float> InterleaveStereo(std::span<const float> left, std::span<const float> right) {
  assert(left.size() == right.size());
  std::vector<float> x(2 * left.size());
  for (size_t n = 0; n < left.size(); ++n) {
    x[2 * n] = left[n];
    x[2 * n + 1] = right[n];
  }
  return x;
}

std::vector<float> StereoCopy(std::span<const float> mono) {
  return InterleaveStereo(mono, mono);
}

std::vector<float> StereoInverted(std::span<const float> mono) {
  std::vector<float> inverted(mono.size());
  std::transform(mono.begin(), mono.end(), inverted.begin(), [](float v) { return -v; });
  return InterleaveStereo(mono, inverted);
}

std::vector<float> Channel(std::span<const float> interleaved, int channels, int channel) {
  // A trailing partial frame is dropped.
  std::vector<float> x(interleaved.size() / channels);
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = interleaved[n * channels + channel];
  return x;
}

std::vector<int16_t> ToS16(std::span<const float> x) {
  std::vector<int16_t> y(x.size());
  for (size_t n = 0; n < x.size(); ++n)
    y[n] = static_cast<int16_t>(std::clamp(std::lround(x[n]), -32768l, 32767l));
  return y;
}

std::vector<float> ToFloat(std::span<const int16_t> x) {
  // Every int16 value is exact in float.
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace tamrel::test
