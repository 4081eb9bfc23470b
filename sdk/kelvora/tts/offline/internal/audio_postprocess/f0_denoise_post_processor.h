// The F0 denoise post-processor: removes the spurious periodic buzz the
// synthesizer leaves in unvoiced sibilants. Inside the gated spans of a
// group (widened by 10 ms) it flags the 5 ms frames dominated by noise,
// analyses the range with the vocoder, sets F0 to 0 in the flagged frames,
// resynthesises the range and cross-fades the resynthesis in, only at
// samples the mask allows. Everything else stays bit-identical.
//
// Stateless: calls on one object may run on any thread at the same time;
// only the F0 estimator's per-thread filter cache outlives a call. Failures
// log one error line through OfflineTtsLog.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DENOISE_POST_PROCESSOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DENOISE_POST_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

class F0DenoisePostProcessor {
 public:
  F0DenoisePostProcessor();
  ~F0DenoisePostProcessor();
  F0DenoisePostProcessor(const F0DenoisePostProcessor&) = delete;
  F0DenoisePostProcessor& operator=(const F0DenoisePostProcessor&) = delete;

  // 0 with the processed samples in `output` (which may be `pcm` itself),
  // else -1. A rate that is not positive, a null output or a mask of
  // another length than `pcm` leave `output` untouched; any later failure
  // leaves a copy of the input there. `mask` holds one byte per sample,
  // non-zero = allowed.
  int32_t Process(const std::vector<float>& pcm, int32_t sample_rate,
                  const std::vector<uint8_t>& mask, std::vector<float>* output) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A half-open range of samples.
struct F0DenoiseRange {
  uint64_t begin;
  uint64_t end;

  bool operator==(const F0DenoiseRange&) const = default;
};

// The runs of non-zero mask bytes, each widened by 10 ms on both sides
// (the whole mask when 10 ms reaches its length), merged in scan order.
std::vector<F0DenoiseRange> SelectF0DenoiseRanges(std::span<const uint8_t> mask,
                                                  int32_t sample_rate);

// Cross-fades `resynthesis` into `output` (a copy of the range's input)
// over each run of flagged frames, the fade at most five frames long, at
// the samples whose mask byte is non-zero and whose resynthesis is finite.
// The three spans and `output` hold one value per sample of the range.
void BlendResynthesis(std::span<const float> input, std::span<const double> resynthesis,
                      std::span<const uint8_t> noise_flags, std::span<const uint8_t> mask,
                      double frame_period_ms, int32_t fs, std::vector<float>* output);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DENOISE_POST_PROCESSOR_H_
