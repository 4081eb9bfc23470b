/*
 * Detects music in 20 ms PCM frames with a streaming neural model and reports a latched 0 or 1.
 * Process converts each frame to the filter's own rate and channel count, slides it into an
 * analysis buffer, windows and transforms it, and hands scaled bin magnitudes to
 * MusicDetectModel::Run. Run feeds the magnitudes together with two rolling histories and four
 * recurrent state tensors into a fresh session, takes the updated states back into the same
 * tensors and shifts each history along by one column from the extended outputs. Latch turns the
 * raw score into the reported value with on and off counters, and Process reports nothing until
 * SetModelFilePath has loaded a model.
 */
#include "src/ai_music_detect/ai_music_detect_filter.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "sdk/common/ncnn_inference/checked_extract.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/common/ruvo_ai_model_path.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_resampler.h"

using tamrel::InferenceImpl;
using tamrel::InferenceSession;
using tamrel::InferenceTensor;

namespace {

constexpr int kMusicBins = 257;
// Only the first 225 of the magnitudes are copied into the model's input.
constexpr int kMusicInputBins = 225;
constexpr int kMusicHistory1Width = 4;
constexpr int kMusicHistory2Rows = 64;
constexpr int kMusicHistory2Width = 2;
constexpr int kMusicStateSize = 64;
// Output blobs whose values become the next run's state inputs, blobs 3 to 6.
constexpr int kMusicStateBlobs[4] = {21, 25, 29, 33};
constexpr int kMusicHistory1Blob = 9;
constexpr int kMusicHistory2Blob = 13;
constexpr int kMusicScoreBlob = 36;
// The conversion's output room, in samples (a 20 ms frame gives 321 at
// most).
constexpr int kMusicScratchSamples = 1920;
constexpr float kMusicThreshold = 0.7f;
// Frames beyond the first that must agree before the latch turns.
constexpr int kMusicOnFrames = 10;
// Consecutive frames below the threshold, beyond the first, needed to turn the latch back off: 101
// in all.
constexpr int kMusicOffFrames = 100;
constexpr float kMusicMagnitudeScale = 0.015625f;  // 1/64

// Row i of `history` (rows of `width`) <- values 1 … width of row i of
// `extended` (rows of width + 1): the oldest value drops out.
void ShiftHistory(InferenceTensor* history, InferenceTensor* extended_tensor, int rows, int width) {
  // Each row of the model's extended output ends with the newest value, so dropping index 0 leaves
  // the last `width` values for the next run.
  float* out = static_cast<float*>(history->Data());
  const float* extended = static_cast<const float*>(extended_tensor->Data());
  for (int i = 0; i < rows; ++i)
    memcpy(out + i * width, extended + i * (width + 1) + 1, sizeof(float) * width);
}

}  // namespace

// ---------------------------------------------------------------- model

MusicDetectModel::MusicDetectModel(InferenceImpl* engine) : engine_(engine) {}

MusicDetectModel::~MusicDetectModel() {
  // Tensors and the session go before engine_, which created them.
  ReleaseTensors();
  session_.reset();
  engine_.reset();
}

void MusicDetectModel::ReleaseTensors() {
  input_.reset();
  history1_.reset();
  history2_.reset();
  for (auto& state : states_)
    state.reset();
  score_.reset();
  extended1_.reset();
  extended2_.reset();
}

bool MusicDetectModel::Load(const char* param_path, const char* model_path) {
  // The engine takes the param path first, the model path second.
  if (!engine_ || engine_->LoadModel(param_path, model_path) != 0)
    return false;
  ReleaseTensors();
  // Histories are 225 rows of 4 values and 64 rows of 2; score and extended tensors start empty
  // and are sized by extraction.
  input_.reset(engine_->CreateTensor(kMusicInputBins, 1, 1));
  history1_.reset(engine_->CreateTensor(kMusicHistory1Width, kMusicInputBins));
  history2_.reset(engine_->CreateTensor(kMusicHistory2Width, kMusicHistory2Rows));
  for (auto& state : states_)
    state.reset(engine_->CreateTensor(kMusicStateSize, 1, 1));
  score_.reset(engine_->CreateTensor());
  extended1_.reset(engine_->CreateTensor());
  extended2_.reset(engine_->CreateTensor());
  // Every tensor must exist with its data; a run would otherwise write
  // through a null or empty one.
  bool made = input_ && history1_ && history2_ && score_ && extended1_ && extended2_ &&
              !input_->Empty() && !history1_->Empty() && !history2_->Empty();
  for (const auto& state : states_)
    made = made && state && !state->Empty();
  if (!made)
    return false;
  // A fresh model starts from zero histories and states.
  ResetTensors();
  return true;
}

void MusicDetectModel::ResetTensors() {
  InferenceTensor* const tensors[] = {input_.get(),     history1_.get(),  history2_.get(),
                                      states_[0].get(), states_[1].get(), states_[2].get(),
                                      states_[3].get(), score_.get()};
  for (InferenceTensor* tensor : tensors) {
    // Null-checked, so ResetTensors may be called before any Load; extended tensors are skipped as
    // each run overwrites them.
    if (tensor)
      tensor->Fill(0.0f);
  }
}

bool MusicDetectModel::Extract(int blob, size_t min_values, InferenceTensor* out) {
  // Fails unless the blob yields at least `min_values` values, which ShiftHistory and the score
  // read rely on.
  return tamrel::ExtractAtLeast(session_.get(), blob, min_values, out) == 0;
}

bool MusicDetectModel::Run(const float* magnitudes, float* score) {
  if (!engine_ || !input_)
    return false;
  memcpy(input_->Data(), magnitudes, sizeof(float) * kMusicInputBins);
  // The old session is dropped before the new one is made, so each run starts from a new session.
  session_.reset();
  session_.reset(engine_->CreateSession());
  if (!session_)
    return false;
  const InferenceTensor* const inputs[] = {input_.get(),     history1_.get(),  history2_.get(),
                                           states_[0].get(), states_[1].get(), states_[2].get(),
                                           states_[3].get()};
  // Inputs bind to blobs 0 to 6 in the order of `inputs`.
  for (int blob = 0; blob < 7; ++blob) {
    if (session_->Input(blob, inputs[blob]) != 0)
      return false;
  }
  // The states are fed back whole and not read here; the histories and the
  // score must hold what is read from them.
  if (!Extract(kMusicHistory1Blob, kMusicInputBins * (kMusicHistory1Width + 1), extended1_.get()) ||
      !Extract(kMusicHistory2Blob, kMusicHistory2Rows * (kMusicHistory2Width + 1),
               extended2_.get())) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    // Extracted into the very tensors bound as inputs, so the next Run feeds these states back.
    if (session_->Extract(kMusicStateBlobs[i], states_[i].get()) != 0)
      return false;
  }
  if (!Extract(kMusicScoreBlob, 1, score_.get()))
    return false;
  // Histories shift only after every extraction succeeded.
  ShiftHistory(history1_.get(), extended1_.get(), kMusicInputBins, kMusicHistory1Width);
  ShiftHistory(history2_.get(), extended2_.get(), kMusicHistory2Rows, kMusicHistory2Width);
  *score = *static_cast<const float*>(score_->Data());
  return true;
}

// ---------------------------------------------------------------- filter

void* AiMusicDetectFilter::Create(RuvoNnEngineFactory engine_factory) {
  AiMusicDetectFilter* filter = new (std::nothrow) AiMusicDetectFilter(engine_factory);
  // Complete checks every allocation the constructor made; a partial filter is deleted.
  if (filter && !filter->Complete()) {
    delete filter;
    return nullptr;
  }
  return static_cast<RuvoAiFilter*>(filter);
}

AiMusicDetectFilter::AiMusicDetectFilter(RuvoNnEngineFactory engine_factory) {
  analysis_buffer_ = static_cast<float*>(RuvoMemory_AlignedCalloc(fft_size_, sizeof(float)));
  window_ = static_cast<float*>(RuvoMemory_AlignedCalloc(fft_size_, sizeof(float)));
  RuvoFloatVector_Alloc(&frame_, fft_size_);
  RuvoSplitComplex_Alloc(&spectrum_, bin_count_);
  if (window_) {
    for (int i = 0; i < fft_size_; ++i)
      window_[i] = static_cast<float>(0.5 - 0.5 * cos(2.0 * M_PI * i / (fft_size_ - 1)));
  }
  fft_ = RuvoRealFft_Create(fft_size_, hop_, 0);
  resampler_ = RuvoResampler_Create();
  model_.reset(new (std::nothrow) MusicDetectModel(
      engine_factory ? static_cast<InferenceImpl*>(engine_factory()) : nullptr));
  model_path_ = static_cast<char*>(RuvoMemory_Calloc(kRuvoAiModelPathSize, 1));
  param_path_ = static_cast<char*>(RuvoMemory_Calloc(kRuvoAiModelPathSize, 1));
  // Reset writes analysis_buffer_, so it runs only when every allocation succeeded.
  if (Complete())
    Reset();
}

AiMusicDetectFilter::~AiMusicDetectFilter() {
  // The model and its engine go first, then the buffers.
  model_.reset();
  RuvoMemory_Free(model_path_);
  RuvoMemory_Free(param_path_);
  RuvoMemory_Free(analysis_buffer_);
  RuvoMemory_Free(window_);
  RuvoFloatVector_Release(&frame_);
  RuvoSplitComplex_Release(&spectrum_);
  RuvoResampler_Free(resampler_);
  RuvoRealFft_Free(fft_);
}

bool AiMusicDetectFilter::Complete() const {
  return analysis_buffer_ && window_ && frame_.data && spectrum_.re && fft_ && resampler_ &&
         model_ && model_path_ && param_path_;
}

void AiMusicDetectFilter::Reset() {
  memset(analysis_buffer_, 0, sizeof(float) * fft_size_);
  on_count_ = 0;
  off_count_ = 0;
  reported_value_ = 0.0f;
  // With the reported value cleared the latch must start over too: kept, it
  // would hold music that is no longer reported for at least 112 frames.
  music_detected_ = false;
  if (model_)
    model_->ResetTensors();
}

int AiMusicDetectFilter::SetEnabled(int enabled) {
  enabled_ = enabled;
  return 0;
}

int AiMusicDetectFilter::IsEnabled() {
  return enabled_;
}

int AiMusicDetectFilter::SetModelFilePath(const char* model_path, const char* param_path) {
  if (!model_)
    return -13;
  // Unchanged paths skip reloading and repeat the stored outcome, so a failed pair is not retried
  // until either path differs.
  if (RuvoAiModelPath_Matches(model_path_, model_path) &&
      RuvoAiModelPath_Matches(param_path_, param_path)) {
    return model_loaded_ ? 0 : -21;
  }
  model_loaded_ = model_->Load(param_path, model_path);
  if (model_loaded_)
    RUVO_LOG(RUVO_LOG_ORDINARY, "Load Music Detect Model Successful");
  else
    RUVO_LOG(RUVO_LOG_MODEL_LOAD_FAILED, "Load Music Detect Model Failed");
  // Paths are stored even when loading failed, which is what lets the match above return -21.
  RuvoAiModelPath_Store(model_path_, model_path);
  RuvoAiModelPath_Store(param_path_, param_path);
  return model_loaded_ ? 0 : -21;
}

int AiMusicDetectFilter::Process(const int16_t* pcm, int sample_rate, int channels,
                                 int samples_per_channel, float* result) {
  if (!result)
    return -13;
  *result = 0.0f;
  if (enabled_ == 0)
    return 0;
  if (!model_loaded_)
    return -21;
  // Only 20 ms frames convert to one hop and fit the conversion's room.
  if (!pcm || sample_rate < 50 || (channels != 1 && channels != 2) ||
      samples_per_channel != sample_rate / 50) {
    return -13;
  }

  int16_t converted[kMusicScratchSamples];
  const int count =
      RuvoResampler_Process(resampler_, pcm, sample_rate, channels, samples_per_channel,
                            sample_rate_, channel_count_, converted);
  // A conversion that gave less than a hop (it failed) leaves silence.
  std::fill(converted + std::max(count, 0), converted + std::max(count, hop_), int16_t{0});

  const int kept = fft_size_ - hop_;
  // Keeps the newest fft_size_ - hop_ samples so successive frames overlap.
  memmove(analysis_buffer_, analysis_buffer_ + hop_, sizeof(float) * kept);
  for (int i = 0; i < hop_; ++i)
    analysis_buffer_[kept + i] = static_cast<float>(converted[i]);
  for (int i = 0; i < fft_size_; ++i)
    frame_.data[i] = window_[i] * analysis_buffer_[i];
  RuvoRealFft_ForwardSplit(fft_, &frame_, &spectrum_);
  float magnitudes[kMusicBins];
  for (int k = 0; k < bin_count_; ++k) {
    const float re = spectrum_.re[k];
    const float im = spectrum_.im[k];
    magnitudes[k] = sqrtf(re * re + im * im) * kMusicMagnitudeScale;
  }

  float score = 0.0f;
  // A failed run leaves the latch and the reported value as they were.
  if (!model_->Run(magnitudes, &score)) {
    RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "music detect model inference error");
    return -22;
  }
  Latch(score);
  *result = reported_value_;
  return 0;
}

void AiMusicDetectFilter::Latch(float score) {
  // A score that is not a number compares false: below the threshold.
  const bool music_like = score >= kMusicThreshold;
  if (!music_detected_) {
    if (!music_like) {
      on_count_ = 0;
    } else if (on_count_++ >= kMusicOnFrames) {
      music_detected_ = true;
      reported_value_ = 1.0f;
      on_count_ = 0;
    }
  } else {
    if (music_like) {
      off_count_ = 0;
    } else if (off_count_++ >= kMusicOffFrames) {
      music_detected_ = false;
      reported_value_ = 0.0f;
      off_count_ = 0;
    }
  }
}
