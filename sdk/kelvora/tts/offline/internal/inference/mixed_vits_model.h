// One offline voice's acoustic model: the encoder with its duration
// predictor ("encdp": token ids and duration noise in; prior mean, prior log
// scale and log durations out) and the flow with the waveform decoder
// ("flowdec": a latent in, PCM out), each an enciphered ncnn graph in the
// voice directory, with their interfaces checked at load.
//
// Load once; then RunEncoder and RunFlowDecoder, each one inference run.
// Failures are one error line through OfflineTtsLog and -1. One thread (the
// offline engine's worker).
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_MODEL_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ncnn/mat.h"
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"

namespace tamrel::kelvora::tts {

// The three encdp outputs, each detached from its run. Moving shares the
// Mats (no data is copied).
struct EncoderOutputs {
  // hidden_channels x n values.
  ncnn::Mat mean;
  // hidden_channels x n values.
  ncnn::Mat log_scale;
  // At least n values.
  ncnn::Mat log_duration;

  void Release() {
    mean.release();
    log_scale.release();
    log_duration.release();
  }
};

class MixedVitsModel {
 public:
  MixedVitsModel() = default;
  ~MixedVitsModel();
  MixedVitsModel(const MixedVitsModel&) = delete;
  MixedVitsModel& operator=(const MixedVitsModel&) = delete;

  // The file names carry the suffix of `model_sample_rate` (see
  // AddSampleRateSuffix). The constants of `config` are kept only when both
  // graphs loaded with the expected interfaces.
  int32_t Load(const std::string& model_dir, const ModelConfig& config, int32_t num_threads,
               bool use_local_pool_allocator, int32_t model_sample_rate);

  // `token_ids` non-empty; `duration_noise` a float32 blob of w = n, h = 2,
  // c = 1. `out` is emptied first; a failed extraction leaves the outputs
  // before it in place.
  int32_t RunEncoder(const std::vector<int32_t>& token_ids, const ncnn::Mat& duration_noise,
                     EncoderOutputs* out);
  // `latent`: float32, w = frames, h = hidden_channels.
  int32_t RunFlowDecoder(const ncnn::Mat& latent, ncnn::Mat* pcm);

  uint32_t sample_rate() const { return sample_rate_; }
  uint32_t hidden_channels() const { return hidden_channels_; }
  bool is_loaded() const { return loaded_; }

  // Replaces `*slot` with a new execution of the two files and the voice
  // layers registered; the slot stays empty on failure.
  static int32_t LoadGraph(const std::string& param_path, const std::string& model_path,
                           const NcnnExecutionOptions& options, std::unique_ptr<NcnnExecution>* slot);

 private:
  std::unique_ptr<NcnnExecution> encdp_;
  std::unique_ptr<NcnnExecution> flowdec_;
  uint32_t sample_rate_ = 0;
  uint32_t hidden_channels_ = 0;
  bool loaded_ = false;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_MIXED_VITS_MODEL_H_
