/*
 * Implements the part that every AI echo-cancellation filter shares: an optional engine made once
 * from the factory, the enabled and loaded flags, and the two stored model paths that decide
 * whether SetModelFilePath reloads. A load releases the member's sessions, asks the engine for the
 * model and then asks the member for its tensors, zeroes those tensors on success, logs the
 * outcome and stores the pair whether or not it loaded. A member's Process calls Ready, directly
 * or through StartProcess, before any inference. AiecSessionRun chains session inputs and extracts
 * and stops at the first failure, and the feature helpers compress each bin's power into one value
 * for the network.
 */
#include "src/aiec/aiec_filter_base.h"

#include <math.h>

#include <algorithm>

#include "sdk/common/ncnn_inference/checked_extract.h"
#include "src/common/ruvo_log.h"

// The factory's void* is taken as an InferenceImpl that engine_ owns, so every later model call
// goes through it; a NULL factory or a NULL result leaves the filter without model state.
AiecFilterBase::AiecFilterBase(uint32_t transform_size, uint32_t bin_count,
                               const char* load_name, RuvoNnEngineFactory engine_factory)
    : transform_size_(transform_size),
      bin_count_(bin_count),
      load_name_(load_name),
      engine_(engine_factory != nullptr
                  ? static_cast<tamrel::InferenceImpl*>(engine_factory())
                  : nullptr) {}

// The member's tensors and sessions are gone by now; the engine goes last.
AiecFilterBase::~AiecFilterBase() = default;

void AiecFilterBase::Reset() {
  // Without an engine no tensors were ever made, so there is nothing to zero.
  if (engine_)
    ResetTensors();
}

int AiecFilterBase::SetEnabled(int enabled) {
  enabled_ = enabled;
  return 0;
}

int AiecFilterBase::IsEnabled() {
  return enabled_;
}

int AiecFilterBase::SetModelFilePath(const char* model_path, const char* proto_path) {
  if (!engine_)
    return kAiecFilterNoModelState;
  // A repeated pair gives back the earlier outcome with no reload and no log line, so a failed
  // pair keeps answering -21 until a different pair arrives.
  if (RuvoAiModelPath_Matches(model_path_, model_path) &&
      RuvoAiModelPath_Matches(param_path_, proto_path)) {
    return loaded_ ? kAiecFilterDone : kAiecFilterNotLoaded;
  }
  // The old sessions must go before LoadModel replaces the network they ran on.
  ReleaseSessions();
  // MakeTensors runs only after LoadModel returned 0, and a failed tensor allocation also leaves
  // the filter unloaded.
  loaded_ = engine_->LoadModel(proto_path, model_path) == 0 && MakeTensors(engine_.get());
  if (loaded_)
    ResetTensors();
  RuvoLog_Print(__FILE__, __LINE__, "SetModelFilePath",
                loaded_ ? RUVO_LOG_ORDINARY : RUVO_LOG_MODEL_LOAD_FAILED, "Load AIEC %s Model %s",
                load_name_, loaded_ ? "Successful" : "Failed");
  // The pair is stored even after a failure, which is what keeps the same failed pair from being
  // tried again.
  RuvoAiModelPath_Store(model_path_, model_path);
  RuvoAiModelPath_Store(param_path_, proto_path);
  return loaded_ ? kAiecFilterDone : kAiecFilterNotLoaded;
}

void AiecFilterBase::SetModelVariant(int /*variant*/) {}

bool AiecFilterBase::Constructed() const {
  return true;
}

bool AiecFilterBase::Ready(int* result) const {
  if (!engine_)
    *result = kAiecFilterNoModelState;
  else if (enabled_ == 0)
    *result = kAiecFilterDone;
  else if (!loaded_)
    *result = kAiecFilterNotLoaded;
  else
    *result = kAiecFilterDone;
  // The returned value is true only in the one Done case where the member must compute; the
  // disabled case also reports Done but returns false.
  return engine_ && enabled_ != 0 && loaded_;
}

bool AiecFilterBase::StartProcess(const RuvoSplitComplex* near_end,
                                  const RuvoSplitComplex* far_end,
                                  const RuvoSplitComplex* linear_out,
                                  const RuvoSplitComplex* echo_estimate, int feature_bins,
                                  int stride, float* features, const float* rows[4],
                                  float* gains, float* score, int* result) const {
  // Unit gains are written before the checks, so even a stopped call leaves bin_count gains at 1;
  // the buffer must hold that many floats.
  std::fill(gains, gains + bin_count_, 1.0f);
  *score = 0.0f;
  if (!Ready(result))
    return false;
  const RuvoSplitComplex* const spectra[4] = {near_end, far_end, linear_out, echo_estimate};
  AiecFilterFeatureRows(spectra, feature_bins, stride, features, rows);
  return true;
}

int AiecFilterBase::InferenceFailed() {
  RuvoLog_Print(__FILE__, __LINE__, "Process", RUVO_LOG_INFERENCE_FAILED,
                "aiec model inference error");
  return kAiecFilterInferenceFailed;
}

void AiecFilterFeatures(const RuvoSplitComplex* spectrum, int count, float* features) {
  constexpr float kScale = 1.0f / 4096.0f;
  for (int k = 0; k < count; ++k) {
    const float re = spectrum->re[k];
    const float im = spectrum->im[k];
    // For example, re = 64 and im = 0 give p = 4096 / 4096 = 1, so the feature is about 1; a
    // silent bin still gives pow(1e-12, 0.3), about 2.5e-4.
    const float power = (re * re + im * im) * kScale;
    features[k] = static_cast<float>(pow(static_cast<double>(power) + 1e-12, 0.3));
  }
}

void AiecFilterFeatureRows(const RuvoSplitComplex* const spectra[4], int count, int stride,
                           float* features, const float* rows[4]) {
  for (int row = 0; row < 4; ++row) {
    // Row r begins r * stride floats in, computed in size_t; with stride 257 the far-end row
    // starts at 257.
    float* start = features + static_cast<size_t>(row) * static_cast<size_t>(stride);
    AiecFilterFeatures(spectra[row], count, start);
    rows[row] = start;
  }
}

AiecSessionRun::AiecSessionRun(tamrel::InferenceImpl* engine,
                               std::unique_ptr<tamrel::InferenceSession>* slot) {
  // The old session is released before CreateSession, so the slot never holds two sessions at
  // once.
  slot->reset();
  slot->reset(engine->CreateSession());
  session_ = slot->get();
  // When no session could be made, the run has failed from the start and every Input and Extract
  // does nothing.
  ok_ = session_ != nullptr;
}

AiecSessionRun& AiecSessionRun::Input(int blob, const tamrel::InferenceTensor* tensor) {
  if (ok_)
    ok_ = session_->Input(blob, tensor) == 0;
  return *this;
}

AiecSessionRun& AiecSessionRun::Extract(int blob, tamrel::InferenceTensor* tensor,
                                        size_t min_values) {
  if (ok_)
    ok_ = tamrel::ExtractAtLeast(session_, blob, min_values, tensor) == 0;
  return *this;
}

void AiecFillZero(const AiecTensor& tensor) {
  if (tensor)
    tensor->Fill(0.0f);
}

bool AiecHasData(const AiecTensor& tensor) {
  return tensor && !tensor->Empty();
}
