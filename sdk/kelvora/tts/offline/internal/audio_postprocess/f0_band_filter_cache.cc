/*
 * Keeps a small per-thread list of filter spectra keyed by FFT size, sample rate and boundary F0.
 * Find returns the stored spectrum of an exact match, or null. Insert stores a new spectrum and
 * hands back a reference to the stored copy, first dropping the oldest entry once kCapacity
 * entries are held.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_band_filter_cache.h"

#include <utility>

namespace tamrel::kelvora::tts {

// The cache is thread_local, so each thread builds its own entries and no locking is needed.
F0BandFilterCache& F0BandFilterCache::ForThisThread() {
  thread_local F0BandFilterCache cache;
  return cache;
}

const std::vector<std::complex<double>>* F0BandFilterCache::Find(int32_t fft_size,
                                                                 double sample_rate,
                                                                 double boundary_f0) const {
  // A linear scan with exact == on the double keys, so rates or F0s that differ in the last bit
  // miss.
  for (const Entry& entry : entries_) {
    if (entry.fft_size == fft_size && entry.sample_rate == sample_rate &&
        entry.boundary_f0 == boundary_f0)
      return &entry.spectrum;
  }
  return nullptr;
}

const std::vector<std::complex<double>>& F0BandFilterCache::Insert(
    int32_t fft_size, double sample_rate, double boundary_f0,
    std::vector<std::complex<double>> spectrum) {
  // Eviction is first-in first-out: Find never reorders entries, so a frequently found entry is
  // dropped just as soon as an unused one.
  if (entries_.size() >= kCapacity)
    entries_.pop_front();
  entries_.push_back({fft_size, sample_rate, boundary_f0, std::move(spectrum)});
  return entries_.back().spectrum;
}

}  // namespace tamrel::kelvora::tts
