// The F0 estimator's band-pass filter spectra, kept per thread: a spectrum
// depends only on the transform size, the decimated rate and the channel's
// boundary frequency, so ranges of similar length on one thread reuse them.
// At most 256 entries, first in first out; each thread has its own cache,
// freed when the thread ends, so no locks.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_BAND_FILTER_CACHE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_BAND_FILTER_CACHE_H_

#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tamrel::kelvora::tts {

class F0BandFilterCache {
 public:
  static constexpr size_t kCapacity = 256;

  // The calling thread's cache.
  static F0BandFilterCache& ForThisThread();

  // The spectrum stored under exactly this key, or null.
  const std::vector<std::complex<double>>* Find(int32_t fft_size, double sample_rate,
                                               double boundary_f0) const;

  // Stores the spectrum, first dropping the oldest entry when the cache is
  // full; the reference stays valid until that entry is dropped.
  const std::vector<std::complex<double>>& Insert(int32_t fft_size, double sample_rate,
                                                  double boundary_f0,
                                                  std::vector<std::complex<double>> spectrum);

  size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    int32_t fft_size;
    double sample_rate;
    double boundary_f0;
    std::vector<std::complex<double>> spectrum;
  };

  std::deque<Entry> entries_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_BAND_FILTER_CACHE_H_
