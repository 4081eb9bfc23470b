/*
 * Runs the 95m network once per frame and shapes its outputs for the 257-bin base frame.
 * MakeTensors must run before RunNetwork. It builds a feature tensor, seventeen state tensors and
 * the mask and score tensors. Each run copies the four feature rows in, feeds every state, then
 * extracts the mask, the score and the refreshed states in kStates order. The score then drives
 * two smoothed weights. The frame weight scales gains when the variant is 1. The high-band weight
 * sets every gain from bin 256 up.
 */
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"

#include <math.h>
#include <string.h>

namespace {

// refresh_blob is the output blob copied back into the state after each run. A shape with c of 0
// makes a 2-D tensor in MakeTensors.
struct StateBlobs {
  int refresh_blob;
  AiecTensorShape shape;
};

// The states fed to blobs 1 to 17, in order, with the blobs that refresh
// them and their shapes (2-D for the nine band states).
const StateBlobs kStates[] = {
    {65, {65, 4, 4}},   {64, {33, 4, 32}},  {63, {17, 4, 64}},  {62, {9, 4, 96}},
    {89, {128, 1, 0}},  {94, {128, 1, 0}},  {99, {128, 1, 0}},  {104, {128, 1, 0}},
    {109, {128, 1, 0}}, {114, {128, 1, 0}}, {119, {128, 1, 0}}, {124, {128, 1, 0}},
    {129, {128, 1, 0}}, {193, {9, 4, 192}}, {192, {9, 4, 192}}, {191, {17, 4, 128}},
    {190, {33, 4, 64}},
};

constexpr int kMaskBlob = 196;
constexpr int kScoreBlob = 197;

// How far the frame weight moves towards its target: a confident echo
// score pulls it to 1 fast, a middling one to a score-dependent target, a
// low one slowly to 0.3.
void StepFrameWeight(float score, float* weight) {
  float shape;
  // The two curve pieces meet at 0.7 on both sides. A NaN score fails every comparison and ends on
  // the 0.3 target at rate 0.05. Example: 0.95 gives 0.7 + 0.3·cbrt(0.8333) ≈ 0.98, which is above
  // 0.9, so the weight moves halfway to 1 (0 → 0.5). 0.75 gives ≈ 0.865, so the target is 0.7375
  // at rate 0.1 (0 → 0.07375).
  if (score < 0.7f) {
    const float x = score * 1.4285715f;
    shape = 0.7f * (x * x * x);
  } else {
    shape = 0.7f + 0.3f * cbrtf(score * 3.3333333f - 2.3333333f);
  }
  float target = 0.3f;
  float rate = 0.05f;
  if (shape > 0.9f) {
    target = 1.0f;
    rate = 0.5f;
  } else if (shape >= 0.5f) {
    target = 1.7500001f * score - 0.57500005f;
    rate = 0.1f;
  }
  *weight += (target - *weight) * rate;
}

}  // namespace

void* AiecFilter95mMdf::Create(RuvoNnEngineFactory engine_factory) {
  return CreateAiecFilter<AiecFilter95mMdf>(engine_factory);
}

AiecFilter95mMdf::AiecFilter95mMdf(RuvoNnEngineFactory engine_factory)
    : AiecFilter257Bins("Large-KTV", engine_factory) {}

AiecFilter95mMdf::~AiecFilter95mMdf() = default;

void AiecFilter95mMdf::Reset() {
  frame_weight_ = 0.0f;
  high_band_weight_ = 0.0f;
  AiecFilter257Bins::Reset();
}

void AiecFilter95mMdf::SetModelVariant(int variant) {
  model_variant_ = variant;
}

void AiecFilter95mMdf::ReleaseSessions() {
  session_.reset();
}

bool AiecFilter95mMdf::MakeTensors(tamrel::InferenceImpl* engine) {
  // made stays false once any tensor lacks data, but the loop still creates every state. The mask
  // and score tensors are only checked for being non-null.
  features_.reset(engine->CreateTensor(kAiec257Bins, kAiecFeatureRows, 1));
  bool made = AiecHasData(features_);
  for (int i = 0; i < kStateCount; ++i) {
    const AiecTensorShape& shape = kStates[i].shape;
    states_[i].reset(shape.c > 0 ? engine->CreateTensor(shape.w, shape.h, shape.c)
                                 : engine->CreateTensor(shape.w, shape.h));
    made = made && AiecHasData(states_[i]);
  }
  mask_.reset(engine->CreateTensor());
  score_.reset(engine->CreateTensor());
  return made && mask_ != nullptr && score_ != nullptr;
}

void AiecFilter95mMdf::ResetTensors() {
  AiecFillZero(features_);
  for (const AiecTensor& state : states_)
    AiecFillZero(state);
  AiecFillZero(mask_);
  AiecFillZero(score_);
}

bool AiecFilter95mMdf::RunNetwork(const float* const features[kAiecFeatureRows],
                                  const float** mask, float* score) {
  for (int row = 0; row < kAiecFeatureRows; ++row) {
    memcpy(features_->Row(row), features[row], kAiec257Bins * sizeof(float));
  }
  AiecSessionRun run(engine(), &session_);
  run.Input(0, features_.get());
  for (int i = 0; i < kStateCount; ++i)
    run.Input(i + 1, states_[i].get());
  // This extraction's result is not checked here; the return value depends on run.ok() at the end.
  run.Extract(kMaskBlob, mask_.get(), kAiec257MaskValues);
  // The score is taken before any state is refreshed. A later state failure therefore still passes
  // out this frame's raw score, while the states before the failing one already hold their new
  // values.
  if (!run.Extract(kScoreBlob, score_.get(), 1).ok())
    return false;
  *score = static_cast<const float*>(score_->Data())[0];
  for (int i = 0; i < kStateCount; ++i)
    run.Extract(kStates[i].refresh_blob, states_[i].get());
  *mask = static_cast<const float*>(mask_->Data());
  return run.ok();
}

void AiecFilter95mMdf::TakeScore(float raw_score) {
  StepFrameWeight(raw_score, &frame_weight_);
}

float AiecFilter95mMdf::GainFactor(float ratio, float raw_score) const {
  // Above 0.8 the ratio is ignored and the factor is 1. With variant 1 the frame weight multiplies
  // the factor, and that weight is 0 right after Reset. Example: a mask of 1 at score 0.95 gives
  // gains of 0.5, then 0.75.
  const float base = raw_score > 0.8f ? 1.0f : ratio;
  return base * (model_variant_ == 1 ? frame_weight_ : 1.0f);
}

void AiecFilter95mMdf::FillHighBins(int bins, float mean, float raw_score, float* gains) {
  float lift = 0.0f;
  // Here NaN counts as confident, unlike in StepFrameWeight.
  if (raw_score > 0.9f || isnan(raw_score))
    lift = 0.5f;
  else if (raw_score >= 0.5f)
    lift = 1.2500001f * raw_score - 0.62500006f;
  // Halving the old weight and adding the lift settles at twice the lift for a steady score. For
  // example, 0.95 gives 0.5, 0.75, 0.875, and so on towards 1.
  high_band_weight_ = 0.5f * high_band_weight_ + lift;
  // Starts at bin 256, overwriting the gain the base computed there. This is only reached when
  // bins exceeds 257.
  for (int k = kAiec257Bins - 1; k < bins; ++k)
    gains[k] = high_band_weight_ * mean;
}
