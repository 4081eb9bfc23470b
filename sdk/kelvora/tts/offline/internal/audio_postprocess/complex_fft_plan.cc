#include "sdk/kelvora/tts/offline/internal/audio_postprocess/complex_fft_plan.h"

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_backend.h"
#include "src/common/ruvo_cpu.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr int32_t kMinComplexFftSize = 16;
constexpr int kRealPart = 0;
constexpr int kImaginaryPart = 1;

// Interleaved complex doubles to float real parts and imaginary parts times
// `sign`.
inline void SplitParts(const double* __restrict in, int32_t n, double sign, float* __restrict a,
                       float* __restrict b) {
  for (int32_t t = 0; t < n; ++t) {
    a[t] = static_cast<float>(in[2 * t]);
    b[t] = static_cast<float>(sign * in[2 * t + 1]);
  }
}

// With A and B the spectra of the real and imaginary parts (scaled by 1/n),
// Z = n·(A + iB), and the upper half of each real spectrum is the conjugate
// mirror of the lower. The imaginary parts are scaled by n·`sign`.
inline void Recombine(const float* __restrict ar, const float* __restrict ai,
                      const float* __restrict br, const float* __restrict bi, int32_t n,
                      double sign, double* __restrict out) {
  const double scale = n;
  const double imag_scale = sign * scale;
  for (int32_t k = 0; k <= n / 2; ++k) {
    out[2 * k] = scale * (static_cast<double>(ar[k]) - bi[k]);
    out[2 * k + 1] = imag_scale * (static_cast<double>(br[k]) + ai[k]);
  }
  double* __restrict upper = out + 2 * n;  // bin n − j at upper − 2j
  for (int32_t j = 1; j < n / 2; ++j) {
    upper[-2 * j] = scale * (static_cast<double>(ar[j]) + bi[j]);
    upper[-2 * j + 1] = imag_scale * (static_cast<double>(br[j]) - ai[j]);
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
RUVO_CPU_AVX2_FORM void SplitPartsAvx2(const double* in, int32_t n, double sign, float* a,
                                       float* b) {
  SplitParts(in, n, sign, a, b);
}

RUVO_CPU_AVX2_FORM void RecombineAvx2(const float* ar, const float* ai, const float* br,
                                      const float* bi, int32_t n, double sign, double* out) {
  Recombine(ar, ai, br, bi, n, sign, out);
}
#endif

}  // namespace

ComplexFftPlan::ComplexFftPlan(int32_t size)
    : impl_(std::make_unique<RealFftBackend>(size, kMinComplexFftSize, 2)) {}

ComplexFftPlan::~ComplexFftPlan() = default;

bool ComplexFftPlan::IsValid() const { return impl_->IsValid(); }

int32_t ComplexFftPlan::Size() const { return impl_->size(); }

bool ComplexFftPlan::Forward(std::span<const std::complex<double>> input,
                             std::vector<std::complex<double>>* output) {
  return Transform(input, false, output);
}

bool ComplexFftPlan::Inverse(std::span<const std::complex<double>> input,
                             std::vector<std::complex<double>>* output) {
  return Transform(input, true, output);
}

// The inverse is conj(DFT(conj z)).
bool ComplexFftPlan::Transform(std::span<const std::complex<double>> input, bool inverse,
                               std::vector<std::complex<double>>* output) {
  RealFftBackend& fft = *impl_;
  const int32_t n = fft.size();
  if (!output || !fft.IsValid() || input.size() != static_cast<size_t>(n))
    return false;
  const double sign = inverse ? -1.0 : 1.0;
  RUVO_CPU_CALL_FORM(SplitParts, reinterpret_cast<const double*>(input.data()), n, sign,
                     fft.time(kRealPart), fft.time(kImaginaryPart));
  fft.Forward(kRealPart);
  fft.Forward(kImaginaryPart);
  output->resize(static_cast<size_t>(n));
  RUVO_CPU_CALL_FORM(Recombine, fft.re(kRealPart), fft.im(kRealPart), fft.re(kImaginaryPart),
                     fft.im(kImaginaryPart), n, sign,
                     reinterpret_cast<double*>(output->data()));
  return true;
}

}  // namespace tamrel::kelvora::tts
