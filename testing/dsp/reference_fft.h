// FFTW3f as the reference transform of the signal processing tests.
#ifndef TESTING_DSP_REFERENCE_FFT_H_
#define TESTING_DSP_REFERENCE_FFT_H_

#include <span>
#include <vector>

namespace tamrel::test {

// The unscaled spectrum of N real samples in the library's packed order:
// [Re X[0], Re X[N/2], Re X[1], Im X[1], …, Re X[N/2 − 1], Im X[N/2 − 1]].
std::vector<double> ReferenceRealFftPacked(std::span<const float> x);

// The unscaled forward DFT of interleaved complex values, interleaved.
std::vector<float> ReferenceComplexFft(std::span<const float> interleaved);

}  // namespace tamrel::test

#endif  // TESTING_DSP_REFERENCE_FFT_H_
