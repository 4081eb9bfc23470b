/*
 * Loads a model once through the inference wrapper and turns 16-bit PCM into kEmbeddingSize
 * floats. The fbank yields kBins features per frame, these fill an input tensor row by row, and a
 * fresh session runs the model's first input to its first output. A file path is read as WAV,
 * resampled to mono at the fbank's rate, and sent down the same path. One mutex guards the model
 * and the initialized flag across Initialize, Release, IsInitialized and Extract. Every failure
 * returns an empty vector.
 */
#include "sdk/extensions/voiceprint_denoise/impl/speaker_embedding_extractor.h"

#include <cmath>
#include <cstring>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"
#include "common_audio/wav_file.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_log.h"

namespace tamrel::kelvora {

SpeakerEmbeddingExtractor::SpeakerEmbeddingExtractor() = default;

SpeakerEmbeddingExtractor::~SpeakerEmbeddingExtractor() { Release(); }

bool SpeakerEmbeddingExtractor::Initialize(const std::string& param_path,
                                           const std::string& bin_path) {
  std::lock_guard<std::mutex> hold(lock_);
  // A repeated call keeps the loaded model and ignores the new paths.
  if (initialized_)
    return true;
  InferenceOptions options;
  options.thread_count = 2;
  options.use_packing_layout = true;
  inference_ = InferenceImpl::Create(options);
  // A failed Create counts as result -1, so it is logged and handled like a load error.
  const int res = inference_ ? inference_->LoadModel(param_path.c_str(), bin_path.c_str()) : -1;
  VOICEPRINT_LOG(LOG_INFO, "V1(CAM++) LoadModel res=%d, param=%s, bin=%s", res,
                 param_path.c_str(), bin_path.c_str());
  if (res != 0) {
    // No model is held after a failed load, and initialized_ stays false, so a later call loads
    // again.
    inference_.reset();
    return false;
  }
  initialized_ = true;
  return true;
}

void SpeakerEmbeddingExtractor::Release() {
  std::lock_guard<std::mutex> hold(lock_);
  inference_.reset();
  initialized_ = false;
}

bool SpeakerEmbeddingExtractor::IsInitialized() {
  std::lock_guard<std::mutex> hold(lock_);
  return initialized_;
}

std::vector<float> SpeakerEmbeddingExtractor::Extract(const int16_t* samples, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  if (count < 1 || !samples || !initialized_)
    return {};
  const std::vector<float> features = fbank_.Compute(samples, count);
  if (features.empty())
    return {};
  // Integer division drops any trailing partial frame of features.
  const int frames = static_cast<int>(features.size() / SpeakerFbank::kBins);

  const std::vector<int> inputs = inference_->InputIndexes();
  const std::vector<int> outputs = inference_->OutputIndexes();
  if (inputs.empty() || outputs.empty()) {
    VOICEPRINT_LOG(LOG_ERROR, "V1(Cam++) model has no input/output blob.");
    return {};
  }
  // One row per fbank frame, each kBins wide.
  std::unique_ptr<InferenceTensor> input = InferenceTensor::Create(SpeakerFbank::kBins, frames);
  if (!input || input->Empty())
    return {};
  for (int f = 0; f < frames; f++) {
    memcpy(input->Row(f), &features[static_cast<size_t>(f) * SpeakerFbank::kBins],
           SpeakerFbank::kBins * sizeof(float));
  }
  std::unique_ptr<InferenceSession> session = inference_->MakeSession();
  std::unique_ptr<InferenceTensor> output = InferenceTensor::Create();
  // The output must hold exactly kEmbeddingSize values. Any other size, a missing session or
  // tensor, or a nonzero result from Input or Extract gives an empty vector.
  if (!session || !output || session->Input(inputs[0], input.get()) != 0 ||
      session->Extract(outputs[0], output.get()) != 0 || output->Total() != kEmbeddingSize) {
    return {};
  }
  const float* data = static_cast<const float*>(output->Data());
  return std::vector<float>(data, data + kEmbeddingSize);
}

std::vector<float> SpeakerEmbeddingExtractor::ExtractSpeakerEmbeddingFromFile(
    const std::string& path) {
  VOICEPRINT_LOG(LOG_INFO, "ExtractSpeakerEmbeddingFromFile: enter, path=%s", path.c_str());
  // Checked before the file is read, so an unloaded model costs no I/O. Extract checks again under
  // the lock because Release may run in between.
  if (!IsInitialized()) {
    VOICEPRINT_LOG(LOG_WARNING, "ExtractSpeakerEmbeddingFromFile: model not ready, skip. path=%s",
                   path.c_str());
    return {};
  }
  audio::WavReader reader(path);
  const int src_rate = reader.sample_rate();
  const size_t src_ch = reader.num_channels();
  const size_t total = reader.num_samples();
  if (src_rate <= 0 || src_ch == 0 || total == 0) {
    VOICEPRINT_LOG(LOG_WARNING,
                   "ExtractSpeakerEmbeddingFromFile: invalid wav, src_rate=%d src_ch=%zu total=%zu "
                   "path=%s",
                   src_rate, src_ch, total, path.c_str());
    return {};
  }
  std::vector<int16_t> samples(total);
  // `total` counts samples across all channels, so the buffer holds interleaved values. A short
  // read keeps only what was read.
  const size_t read = reader.ReadSamples(total, samples.data());
  if (read == 0) {
    VOICEPRINT_LOG(LOG_WARNING, "ExtractSpeakerEmbeddingFromFile: read 0 samples, path=%s",
                   path.c_str());
    return {};
  }
  samples.resize(read);

  std::unique_ptr<audio::AudioResampleInterface> resampler = audio::AudioResampleInterface::Create();
  resampler->Configure(src_rate, static_cast<int32_t>(src_ch), SpeakerFbank::kSampleRate, 1);
  // Wraps the interleaved source at its own rate and channel count. The resampler is configured to
  // produce one channel at kSampleRate.
  audio::AudioFrame in(0, src_rate, static_cast<int>(src_ch));
  in.SetData(reinterpret_cast<const uint8_t*>(samples.data()), read * sizeof(int16_t));
  audio::AudioFrame out;
  resampler->Process(in, &out);
  // The output size is in bytes, and halving it gives the number of int16 samples.
  const int out_samples = static_cast<int>(out.size() / sizeof(int16_t));
  if (out_samples == 0) {
    VOICEPRINT_LOG(LOG_WARNING, "ExtractSpeakerEmbeddingFromFile: resample produced 0 samples, path=%s",
                   path.c_str());
    return {};
  }
  VOICEPRINT_LOG(LOG_INFO,
                 "ExtractSpeakerEmbeddingFromFile: src_rate=%d src_ch=%zu read=%zu out_samples=%d "
                 "path=%s",
                 src_rate, src_ch, read, out_samples, path.c_str());
  std::vector<float> embedding =
      Extract(reinterpret_cast<const int16_t*>(out.data()), out_samples);
  // The L2 norm is only logged, and the returned embedding is left unnormalized.
  if (!embedding.empty()) {
    double sum = 0;
    for (float v : embedding)
      sum += static_cast<double>(v) * v;
    VOICEPRINT_LOG(LOG_INFO,
                   "ExtractSpeakerEmbeddingFromFile: emb dim=%zu raw_l2_norm=%.4f (raw, not "
                   "normalized)",
                   embedding.size(), std::sqrt(sum));
  }
  return embedding;
}

}  // namespace tamrel::kelvora
