/*
 * Runs FFTW's single-precision plans as reference transforms: each call copies its input, plans
 * with FFTW_ESTIMATE, executes once, destroys the plan and then reorders or returns the unscaled
 * result.
 */
#include "testing/dsp/reference_fft.h"

#include <fftw3.h>

namespace tamrel::test {

// n must be even for out[n / 2] to be the Nyquist bin; for n = 8 the five bins become [Re X0, Re
// X4, Re X1, Im X1, Re X2, Im X2, Re X3, Im X3].
std::vector<double> ReferenceRealFftPacked(std::span<const float> x) {
  const int n = static_cast<int>(x.size());
  // The plan takes a non-const input pointer, so the span is copied.
  std::vector<float> in(x.begin(), x.end());
  std::vector<fftwf_complex> out(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  std::vector<double> packed(n);
  packed[0] = out[0][0];
  packed[1] = out[n / 2][0];
  for (int k = 1; k < n / 2; ++k) {
    packed[2 * k] = out[k][0];
    packed[2 * k + 1] = out[k][1];
  }
  return packed;
}

// n = size / 2 drops an odd trailing value; float pairs are read as fftwf_complex, which is two
// floats.
std::vector<float> ReferenceComplexFft(std::span<const float> interleaved) {
  const int n = static_cast<int>(interleaved.size() / 2);
  std::vector<float> in(interleaved.begin(), interleaved.end()), out(2 * n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in.data()),
                                      reinterpret_cast<fftwf_complex*>(out.data()), FFTW_FORWARD,
                                      FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  return out;
}

}  // namespace tamrel::test
