// The noise-frame detector of the F0 denoise post-processor: which 5 ms
// frames of one processing range are noise-dominated (spectral magnitude
// mostly above 3 kHz, with little or a clear share between 1 and 3 kHz),
// allowed by the range's mask and loud enough to matter. Each frame is
// judged on the exact DFT of its 25 ms Hann-windowed samples.
//
// Stateless; calls may run on any thread at the same time. Nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_NOISE_FRAME_DETECTOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_NOISE_FRAME_DETECTOR_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

// Writes one flag per 5 ms frame to `noise_flags` (1 = noisy), all zero
// first whatever follows. 0 on success, also when no frame can be analysed
// (a range shorter than one window, or a rate below 40 Hz, whose window
// holds no sample);
// -1 when the transform of the window's length can't be planned (sample
// rates below 360 Hz) or fails, flags all zero. A null output, or a rate
// that is not positive, is -1 with nothing written. `mask` holds one byte per
// sample (non-zero = allowed); a shorter mask allows nothing past its end.
// The last frames, whose window would run past the range, are never flagged.
int32_t DetectNoiseFrames(const std::vector<double>& samples, int32_t fs,
                          const std::vector<uint8_t>& mask, std::vector<uint8_t>* noise_flags);

// The detector's window length N: trunc(0.025·fs) samples.
int32_t NoiseWindowLength(int32_t fs);

// A frame's share of spectral magnitude above 3 kHz (`high`) and between 1
// and 3 kHz, both ends included (`mid`), from the N/2 + 1 magnitudes of a
// DFT of N points at fs.
struct NoiseBandRatios {
  double high;
  double mid;
};
NoiseBandRatios MeasureNoiseBands(std::span<const double> magnitudes, int32_t fs,
                                  int32_t window_length);

// The spectral test of an allowed, loud frame.
bool IsNoiseDominated(const NoiseBandRatios& ratios);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_NOISE_FRAME_DETECTOR_H_
