// Measures of test signals, in double precision, in the signal's own units:
// dBFS on the 16-bit scale (0 dBFS = 32768), dB for ratios, samples for lags.
#ifndef TESTING_DSP_SIGNAL_MEASURES_H_
#define TESTING_DSP_SIGNAL_MEASURES_H_

#include <span>

namespace tamrel::test {

// RMS and peak level in dBFS; minus infinity for silence.
double RmsDbfs(std::span<const float> x);
double PeakDbfs(std::span<const float> x);

// Amplitude of the sinusoid at `frequency` (any frequency, not only a DFT
// bin), by a Hann-windowed Goertzel filter over the whole signal.
double ToneAmplitude(std::span<const float> x, int rate, double frequency);

// Signal-to-noise ratio of a tone at a known frequency: the least-squares
// sinusoid (with offset) at that frequency is the signal, the residual noise.
double ToneFitSnrDb(std::span<const float> x, int rate, double frequency);
// The same with several tones fitted together.
double TonesFitSnrDb(std::span<const float> x, int rate, std::span<const double> frequencies);

// SNR of `test` against `reference` at the integer lag in [-max_lag, max_lag]
// that gives the highest value, test[n + lag] compared with reference[n] over
// their overlap; the lag is written to *lag when given.
double SnrAtBestLagDb(std::span<const float> reference, std::span<const float> test,
                      int max_lag, int* lag = nullptr);

// Echo return loss enhancement over samples [begin, end): the input's energy
// over the output's, in dB.
double ErleDb(std::span<const float> input, std::span<const float> output, size_t begin,
              size_t end);

// The lag in [-max_lag, max_lag] at which `delayed` best matches `reference`
// (delayed[n] ≈ reference[n - lag]), by normalised cross-correlation.
int DelayByCrossCorrelation(std::span<const float> reference, std::span<const float> delayed,
                            int max_lag);

}  // namespace tamrel::test

#endif  // TESTING_DSP_SIGNAL_MEASURES_H_
