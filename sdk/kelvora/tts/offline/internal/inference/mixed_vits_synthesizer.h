// The offline synthesiser: phoneme token ids of one group to float PCM with
// one voice's acoustic model, in three stages the engine and the pause repair
// combine: Prepare (encoder run, whole frames per token), BuildLatent (the
// prior expanded over the frames and sampled) and, after
// BuildClauseLatentRanges, DecodeLatentRanges (the flow decoder per clause
// with one token of context on each side). Below it, the deterministic noise
// source, the duration-noise input of the encoder graph, and the checks and
// reads of graph outputs.
//
// Every stage empties its output on entry and on failure, resets its timing
// output to 0, and reports a failure as one error line through OfflineTtsLog
// and -1. All noise restarts from the seed on every use, so equal inputs give
// equal outputs. One thread (the offline engine's worker).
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

#include <memory>

#include "platform/ncnn/mat.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_model.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"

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

// The duration preflight's result: whole frames per token and the encoder's
// prior statistics (mean, log scale) the latent is sampled from.
struct PreparedSynthesis {
  // One per token, each at least 1, their sum within int32.
  std::vector<int32_t> durations;
  // mean and log_scale after a successful Prepare; log_duration released.
  EncoderOutputs encoder;

  // Called once the latent is built.
  void ReleaseEncoderStatistics() {
    encoder.mean.release();
    encoder.log_scale.release();
  }
};

// Frames [start_frame, end_frame) of one clause on the latent's frame axis,
// and the frame counts of the tokens just before and just after it that are
// decoded with it as context (0 at the group's ends).
struct ClauseLatentRange {
  int32_t start_frame = 0;
  int32_t end_frame = 0;
  int32_t left_context_frames = 0;
  int32_t right_context_frames = 0;
};
static_assert(sizeof(ClauseLatentRange) == 16, "four int32 in order");

class MixedVitsSynthesizer {
 public:
  MixedVitsSynthesizer();
  ~MixedVitsSynthesizer();
  MixedVitsSynthesizer(const MixedVitsSynthesizer&) = delete;
  MixedVitsSynthesizer& operator=(const MixedVitsSynthesizer&) = delete;

  // Checks the synthesis constants of `config` (hop length and length scale
  // positive, noise factors not negative), loads the model and keeps them.
  int32_t Initialize(const std::string& model_dir, const ModelConfig& config, int32_t num_threads,
                     bool use_local_pool_allocator, int32_t model_sample_rate);
  // 0 before a successful Initialize.
  uint32_t sample_rate() const;

  // The duration preflight: frames per token = max(1, ceil(exp(log duration)
  // x length_scale / speed)), speed 0 meaning 1. No tokens give an empty
  // result. `encoder_time_us` (may be null) receives the encoder run's time,
  // also when it fails.
  int32_t Prepare(const std::vector<int32_t>& token_ids, PreparedSynthesis* out, int64_t* encoder_time_us,
                  float speed);
  // The latent (w = frames, h = hidden channels) sampled from `prepared`'s
  // statistics; no durations give an empty latent and 0 frames.
  int32_t BuildLatent(const PreparedSynthesis& prepared, ncnn::Mat* latent, int32_t* frame_count);
  // Cuts [0, sum of durations) after each separator token (strictly
  // increasing indexes below n - 1): |separators| + 1 ranges. Needs no model.
  static int32_t BuildClauseLatentRanges(const std::vector<int32_t>& durations,
                                         const std::vector<size_t>& clause_separator_indexes,
                                         std::vector<ClauseLatentRange>* out);
  // Decodes each range with its context and appends only the range's own
  // samples to `pcm`. `decode_time_us` (may be null) sums the decoder runs.
  int32_t DecodeLatentRanges(const ncnn::Mat& latent, const std::vector<ClauseLatentRange>& ranges,
                             std::vector<float>* pcm, int64_t* decode_time_us);

  // Frames per token from the predicted log durations (flat elements 0..n-1)
  // and the speed factor s (speed / length_scale): max(1, ceil(exp(log
  // duration) / s)) in double precision. Empties `out` on failure.
  static int32_t ResolveDurations(const ncnn::Mat& log_duration, size_t n, std::vector<int32_t>* out,
                                  float speed_factor);

 private:
  struct Impl;

  int32_t DecodeLatentRange(const ncnn::Mat& latent, const ClauseLatentRange& range, std::vector<float>* pcm,
                            int64_t* decode_time_us);

  std::unique_ptr<Impl> impl_;
};

// Expands the prior over each token's frames and samples it: latent[c][frame]
// = mean + exp(clamped log scale) x g x noise_scale, g the cosine member of a
// new pair of a fresh generator per value (none drawn when noise_scale is 0),
// in token, frame, channel order. mean and log_scale hold `channels` rows of
// n values in flat order.
int32_t PathAttention(const std::vector<int32_t>& durations, const ncnn::Mat& mean, const ncnn::Mat& log_scale,
                      size_t n, float noise_scale, int32_t channels, ncnn::Mat* latent, int32_t* frame_count);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_SYNTHESIZER_H_
