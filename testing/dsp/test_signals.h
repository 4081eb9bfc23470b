// Test signals for the signal processing library, made in code from a seed.
// Samples are floats on the 16-bit scale (full scale 32768); amplitudes and
// levels are given in that unit or in dBFS (0 dBFS = 32768).
#ifndef TESTING_DSP_TEST_SIGNALS_H_
#define TESTING_DSP_TEST_SIGNALS_H_

#include <stdint.h>

#include <span>
#include <vector>

namespace tamrel::test {

// Seeded generator (xoshiro256** over a splitmix64-expanded seed): the same
// seed gives the same numbers on every machine and standard library.
class SignalRandom {
 public:
  explicit SignalRandom(uint64_t seed);
  uint64_t NextU64();
  // Uniform in [0, 1).
  double Uniform();
  // Standard normal.
  double Gaussian();

 private:
  uint64_t s_[4];
  bool has_spare_ = false;
  double spare_ = 0.0;
};

// Amplitude on the 16-bit scale of a level in dBFS.
double DbfsToAmplitude(double dbfs);

std::vector<float> Sine(int rate, double frequency, double amplitude, size_t samples,
                        double phase = 0.0);
std::vector<float> Square(int rate, double frequency, double amplitude, size_t samples);
std::vector<float> Impulse(size_t samples, size_t position, double amplitude);
// Gaussian white and pink (-3 dB per octave) noise, scaled to exactly `rms`.
std::vector<float> WhiteNoise(SignalRandom& random, size_t samples, double rms);
std::vector<float> PinkNoise(SignalRandom& random, size_t samples, double rms);
// Sweeps from f0 to f1 Hz over the whole length.
std::vector<float> LinearSweep(int rate, double f0, double f1, double amplitude, size_t samples);
std::vector<float> LogSweep(int rate, double f0, double f1, double amplitude, size_t samples);

// The seven tones of Multitone; those at or above rate / 2 are left out.
inline constexpr double kMultitoneFrequencies[7] = {200, 400, 800, 1250, 2000, 3150, 5000};
// Seven tones of `amplitude` each, with Schroeder phases (low crest factor).
std::vector<float> Multitone(int rate, double amplitude, size_t samples);

// Interleaved 16-bit noise bursts made with integers only, so that outputs
// pinned bit for bit see the same samples everywhere: uniform noise of
// ±16384 scaled by levels[k] / 64, the level moving on every `segment`
// frames and cycling through `levels`.
std::vector<int16_t> NoiseBurstsS16(SignalRandom& random, int channels, size_t frames,
                                    size_t segment, std::span<const int> levels);

// A speech-like signal: a harmonic source gliding between 100 and 250 Hz
// through three formant resonators that change vowel every syllable, a 4 Hz
// syllable envelope, and a 0.5 s pause every 2 s; scaled to an RMS level of
// `level_dbfs` over the whole signal.
std::vector<float> SpeechLike(SignalRandom& random, int rate, size_t samples, double level_dbfs);

// signal + noise × g, with g chosen so that the signal-to-noise power ratio
// is snr_db; noise must be at least as long as signal.
std::vector<float> MixAtSnr(std::span<const float> signal, std::span<const float> noise,
                            double snr_db);

// Interleaved stereo: two signals of one length, a mono signal on both
// channels, or on the right channel inverted.
std::vector<float> InterleaveStereo(std::span<const float> left, std::span<const float> right);
std::vector<float> StereoCopy(std::span<const float> mono);
std::vector<float> StereoInverted(std::span<const float> mono);
// Channel `channel` of an interleaved signal.
std::vector<float> Channel(std::span<const float> interleaved, int channels, int channel);

// Rounded to the nearest integer and clamped to the 16-bit range.
std::vector<int16_t> ToS16(std::span<const float> x);
std::vector<float> ToFloat(std::span<const int16_t> x);

}  // namespace tamrel::test

#endif  // TESTING_DSP_TEST_SIGNALS_H_
