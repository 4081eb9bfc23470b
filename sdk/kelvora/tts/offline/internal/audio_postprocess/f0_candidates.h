// The first half of the F0 estimator: the range decimated to about 8 kHz,
// split into band-pass channels 40 per octave between 0.9 × the F0 floor
// and 1.1 × the ceiling, each channel's zero crossings, peaks and dips read
// as F0 estimates on a 1 ms grid, and the channels that agree grouped into
// F0 candidates per frame. Band-pass spectra come from the calling thread's
// F0BandFilterCache. Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_CANDIDATES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_CANDIDATES_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_zero_crossings.h"

namespace tamrel::kelvora::tts {

// What the refinement of the candidates reads.
struct F0Candidates {
  // The decimated signal, not centred, at `decimated_rate`.
  std::vector<double> decimated;
  double decimated_rate = 0.0;
  // Basic frames, frame i at i ms: trunc(n·1000 / fs) + 1.
  uint64_t basic_frames = 0;
  // Per basic frame, in channel order.
  std::vector<std::vector<double>> per_frame;
};

// Fails on fs ≤ 0, an empty signal, f0_floor ≤ 0, f0_ceil ≤ f0_floor, a
// decimation that fails (fewer than 10 samples to decimate) or a transform
// that can't be made; `out` is written only on success.
bool ExtractF0Candidates(std::span<const double> samples, int32_t fs, double f0_floor,
                         double f0_ceil, F0Candidates* out);

// Channel boundary frequencies b_c = 0.9·floor·2^((c + 1)/40), for
// 1 + trunc(40·log2(1.1·ceil / (0.9·floor))) channels.
std::vector<double> F0ChannelBoundaries(double f0_floor, double f0_ceil);

// The channels' transform size: the power of two from 32 (at most 2^30)
// that holds the signal and the widest filter; 0 when none does.
int32_t F0ChannelFftSize(uint64_t decimated_length, double decimated_rate,
                         double lowest_boundary);

// One channel's raw candidate per basic frame from its four event sets (the
// signal, its negation, its slope, the negated slope): the mean of the four
// estimates where it lies within the F0 range and within ±10 % of the
// boundary, else 0; all 0 when a set holds fewer than 3 events.
void ChannelRawCandidates(const std::array<F0EventSet, 4>& events, uint64_t basic_frames,
                          double f0_floor, double f0_ceil, double boundary,
                          std::vector<double>* raw);

// Per basic frame, the mean of each run of at least 10 consecutive channels
// with positive raw candidates among channels 1 … Nc − 2, in channel order,
// at most round(Nc / 10) of them.
std::vector<std::vector<double>> GroupF0Candidates(const std::vector<std::vector<double>>& raw,
                                                   uint64_t basic_frames);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_CANDIDATES_H_
