// The speaker model's input features: 80 log mel filter bank energies per
// 25 ms frame of 16 kHz mono speech, taken every 10 ms over whole frames only,
// in the manner of the Kaldi feature extractor (DC removal, pre-emphasis
// 0.97, the povey window, a 512-point power spectrum, triangles from 20 Hz to
// 8000 Hz on the 1127 ln(1 + f / 700) mel scale, a log floor of the float
// epsilon), then the mean of each bin over the call's frames removed.
//
// The window and the filter weights are built once per process. An object
// holds its transform's buffers and is used by one thread at a time.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_FBANK_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_FBANK_H_

#include <cstdint>
#include <vector>

struct RuvoRealFft;

namespace tamrel::kelvora {

class SpeakerFbank {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr int kBins = 80;
  static constexpr int kFrameLength = 400;
  static constexpr int kFrameShift = 160;
  static constexpr int kFftSize = 512;
  static constexpr int kSpectrumBins = kFftSize / 2 + 1;

  // Whole frames in `samples` samples: 0 below one frame length.
  static int FrameCount(int samples);
  // The 80 triangles over the 257 spectrum bins, row-major.
  static const std::vector<float>& MelWeights();

  SpeakerFbank();
  ~SpeakerFbank();
  SpeakerFbank(const SpeakerFbank&) = delete;
  SpeakerFbank& operator=(const SpeakerFbank&) = delete;

  // FrameCount(count) rows of 80 features, frame-major, each bin's mean over
  // the rows removed; empty when there is no whole frame (or no samples).
  std::vector<float> Compute(const int16_t* samples, int count);
  // The same rows before the mean is removed.
  std::vector<float> LogMel(const int16_t* samples, int count);
  static void RemoveMean(std::vector<float>* features);

 private:
  // Log energies of one frame of kFrameLength samples (scaled to +-1).
  void FrameEnergies(const float* frame, float* features);

  RuvoRealFft* fft_ = nullptr;
  std::vector<float> padded_;
  std::vector<float> re_;
  std::vector<float> im_;
  std::vector<float> power_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_FBANK_H_
