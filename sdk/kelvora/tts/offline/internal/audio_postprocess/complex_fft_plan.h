// A complex FFT of n points for the F0 denoise vocoder, made of two real
// transforms of the signal library (one of the real parts, one of the
// imaginary parts) and their recombination. Unnormalised, ordinary signs:
// forward X[k] = Σ z[t]·e^(−2πikt/n), inverse z[t] = Σ X[k]·e^(+2πikt/n),
// neither scaled by 1/n. Single-precision transforms, double values.
//
// Valid when n is a power of two and the library makes a transform of n
// points, which it does for powers of two from 32 (not 16: the plan keeps
// one backend). An invalid plan refuses every transform. Transforms reuse
// the plan's float buffers and allocate only when they resize the caller's
// output: one thread at a time per plan.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_COMPLEX_FFT_PLAN_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_COMPLEX_FFT_PLAN_H_

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

class RealFftBackend;

class ComplexFftPlan {
 public:
  explicit ComplexFftPlan(int32_t size);
  ~ComplexFftPlan();
  ComplexFftPlan(const ComplexFftPlan&) = delete;
  ComplexFftPlan& operator=(const ComplexFftPlan&) = delete;

  bool IsValid() const;
  int32_t Size() const;

  // False when `output` is null, the plan is invalid or `input` does not
  // hold exactly n values; else n values. `input` may view `output`.
  bool Forward(std::span<const std::complex<double>> input,
               std::vector<std::complex<double>>* output);
  bool Inverse(std::span<const std::complex<double>> input,
               std::vector<std::complex<double>>* output);

 private:
  bool Transform(std::span<const std::complex<double>> input, bool inverse,
                 std::vector<std::complex<double>>* output);

  std::unique_ptr<RealFftBackend> impl_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_COMPLEX_FFT_PLAN_H_
