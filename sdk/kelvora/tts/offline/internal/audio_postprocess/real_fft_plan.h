// A real FFT of n points for the F0 denoise vocoder, which computes in double
// and transforms in single precision through the signal library's real FFT.
// Unnormalised, ordinary signs: forward X[k] = Σ x[t]·e^(−2πikt/n) over
// n/2 + 1 bins, inverse x[t] = Σ X[k]·e^(+2πikt/n) from the half spectrum,
// neither scaled by 1/n, so forward then inverse gives n·x.
//
// Valid for powers of two from 32; an invalid plan refuses every transform.
// Transforms reuse the plan's float buffers and allocate only when they
// resize the caller's output: one thread at a time per plan.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_REAL_FFT_PLAN_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_REAL_FFT_PLAN_H_

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

class RealFftBackend;

class RealFftPlan {
 public:
  explicit RealFftPlan(int32_t size);
  ~RealFftPlan();
  RealFftPlan(const RealFftPlan&) = delete;
  RealFftPlan& operator=(const RealFftPlan&) = delete;

  bool IsValid() const;
  int32_t Size() const;

  // False when `spectrum` is null, the plan is invalid or `signal` does not
  // hold exactly n values; else n/2 + 1 bins, bins 0 and n/2 purely real.
  bool Forward(std::span<const double> signal, std::vector<std::complex<double>>* spectrum);

  // False when `signal` is null, the plan is invalid or `spectrum` does not
  // hold exactly n/2 + 1 bins; else n samples. The imaginary parts of bins 0
  // and n/2 are ignored.
  bool Inverse(std::span<const std::complex<double>> spectrum, std::vector<double>* signal);

 private:
  std::unique_ptr<RealFftBackend> impl_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_REAL_FFT_PLAN_H_
