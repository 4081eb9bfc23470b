// The signal library's real FFT of n points, without window, with the
// aligned float buffers the vocoder's plans transform through: one or two
// pairs of a time buffer and its half spectrum of n/2 + 1 bins. The library's scaling
// holds: forward scaled by 1/n, inverse unscaled. One thread at a time.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_REAL_FFT_BACKEND_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_REAL_FFT_BACKEND_H_

#include <cstdint>

#include "src/common/ruvo_real_fft.h"

namespace tamrel::kelvora::tts {

class RealFftBackend {
 public:
  // Invalid, holding nothing, when n is not a power of two of at least
  // `min_size` or when the library refuses n or memory can't be had.
  RealFftBackend(int32_t n, int32_t min_size, int pairs);
  ~RealFftBackend();
  RealFftBackend(const RealFftBackend&) = delete;
  RealFftBackend& operator=(const RealFftBackend&) = delete;

  bool IsValid() const { return fft_ != nullptr; }
  int32_t size() const { return size_; }
  int32_t bins() const { return size_ / 2 + 1; }
  float* time(int pair) { return times_[pair].data; }
  float* re(int pair) { return spectra_[pair].re; }
  float* im(int pair) { return spectra_[pair].im; }

  // A pair's time buffer to its half spectrum, and back.
  void Forward(int pair);
  void Inverse(int pair);

 private:
  void Release();

  int32_t size_;
  RuvoRealFft* fft_ = nullptr;
  RuvoFloatVector times_[2] = {};
  RuvoSplitComplex spectra_[2] = {};
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_REAL_FFT_BACKEND_H_
