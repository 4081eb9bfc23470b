#include "sdk/kelvora/tts/offline/internal/audio_postprocess/complex_fft_plan.h"

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_backend.h"
#include "src/common/ruvo_cpu.h"

#if defined(RUVO_CPU_AVX2_FORMS)
#include <immintrin.h>
#endif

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
// The same values eight at a time: rounded to float first, then the
// imaginary parts' sign applied, which gives the same bits, as rounding is
// symmetric.
RUVO_CPU_AVX2_FORM void SplitPartsAvx2(const double* in, int32_t n, double sign, float* a,
                                       float* b) {
  const __m256 signs = _mm256_set1_ps(static_cast<float>(sign));
  for (int32_t t = 0; t < n; t += 8) {
    // (r0, i0, r1, i1 | r4, i4, r5, i5) and (r2, i2, r3, i3 | r6, i6, r7, i7).
    const __m256 low = _mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(in + 2 * t))),
        _mm256_cvtpd_ps(_mm256_loadu_pd(in + 2 * t + 8)), 1);
    const __m256 high = _mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(in + 2 * t + 4))),
        _mm256_cvtpd_ps(_mm256_loadu_pd(in + 2 * t + 12)), 1);
    _mm256_storeu_ps(a + t, _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256 im = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(b + t, _mm256_mul_ps(signs, im));
  }
}

// Four bins' (re, im) pairs at `out`, ascending, or descending (the fourth
// bin first).
RUVO_CPU_AVX2_FORM inline void StoreBinsAvx2(double* out, __m256d re, __m256d im,
                                             bool descending) {
  const __m256d even = _mm256_unpacklo_pd(re, im);  // bins 0 and 2
  const __m256d odd = _mm256_unpackhi_pd(re, im);   // bins 1 and 3
  if (descending) {
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(odd, even, 0x31));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(odd, even, 0x20));
  } else {
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(even, odd, 0x31));
  }
}

RUVO_CPU_AVX2_FORM void RecombineAvx2(const float* ar, const float* ai, const float* br,
                                      const float* bi, int32_t n, double sign, double* out) {
  const double scale = n;
  const double imag_scale = sign * scale;
  const __m256d scales = _mm256_set1_pd(scale), imag_scales = _mm256_set1_pd(imag_scale);
  const int32_t half = n / 2;
  double* const upper = out + 2 * n;  // bin n − j at upper − 2j
  // Bins k and n − k from the same four values of each part; bin 0 has no
  // mirror and bin n/2 is its own.
  auto lower_at = [&](int32_t k) {
    out[2 * k] = scale * (static_cast<double>(ar[k]) - bi[k]);
    out[2 * k + 1] = imag_scale * (static_cast<double>(br[k]) + ai[k]);
  };
  auto upper_at = [&](int32_t j) {
    upper[-2 * j] = scale * (static_cast<double>(ar[j]) + bi[j]);
    upper[-2 * j + 1] = imag_scale * (static_cast<double>(br[j]) - ai[j]);
  };
  lower_at(0);
  int32_t k = 1;
  for (; k + 4 <= half; k += 4) {
    const __m256d a_re = _mm256_cvtps_pd(_mm_loadu_ps(ar + k));
    const __m256d a_im = _mm256_cvtps_pd(_mm_loadu_ps(ai + k));
    const __m256d b_re = _mm256_cvtps_pd(_mm_loadu_ps(br + k));
    const __m256d b_im = _mm256_cvtps_pd(_mm_loadu_ps(bi + k));
    StoreBinsAvx2(out + 2 * k, _mm256_mul_pd(scales, _mm256_sub_pd(a_re, b_im)),
                  _mm256_mul_pd(imag_scales, _mm256_add_pd(b_re, a_im)), false);
    StoreBinsAvx2(upper - 2 * (k + 3), _mm256_mul_pd(scales, _mm256_add_pd(a_re, b_im)),
                  _mm256_mul_pd(imag_scales, _mm256_sub_pd(b_re, a_im)), true);
  }
  for (; k < half; ++k) {
    lower_at(k);
    upper_at(k);
  }
  lower_at(half);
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
