// What the offline synthesiser builds on: its deterministic noise source, the
// duration-noise input of the encoder graph, and the checks and reads of
// graph outputs.
//
// Flat order of a checked tensor: element k lies in channel k / P at offset
// k % P (P = w x h x d, channels cstep apart), so hidden rows of n values are
// read as k = t + row x n whether a graph returns them as one 2-D blob or as
// channels. Failures are one error line through OfflineTtsLog and -1.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_SYNTHESIZER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_SYNTHESIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ncnn/mat.h"

namespace tamrel::kelvora::tts {

// Standard-normal pairs from SplitMix64, in single precision. A new
// generator starts from 1234, so each use gives the same values.
class SynthesisNoiseGenerator {
 public:
  static constexpr uint64_t kSeed = 1234;

  explicit SynthesisNoiseGenerator(uint64_t seed = kSeed) : state_(seed) {}

  // The next SplitMix64 output.
  uint64_t Next();
  // (r cos a, r sin a) from two outputs by Box-Muller.
  std::pair<float, float> NextNormalPair();

 private:
  uint64_t state_;
};

// A float32 blob of w = n, h = 2 (default allocator) whose 2n values, in
// memory order, are the cosine and sine members of successive pairs of a new
// generator, times noise_w. Empty when it cannot be allocated.
ncnn::Mat MakeDurationNoise(int n, float noise_w);

// Checks that `m` holds unpacked float32 with positive dimensions and gives
// the per-channel size P and the total P x c. `name` is the messages'
// subject.
int32_t CheckFloatTensor(const ncnn::Mat& m, const std::string& name, size_t* per_channel_size,
                         size_t* total);

// Appends the `count` values from flat element `offset` on to `out`, across
// channel boundaries; the tensor's total must be `expected_total`.
int32_t CopyTensorRange(const ncnn::Mat& m, const std::string& name, size_t offset, size_t count,
                        size_t expected_total, std::vector<float>* out);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_SYNTHESIZER_H_
