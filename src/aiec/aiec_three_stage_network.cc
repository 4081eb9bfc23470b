/*
 * Runs one frame of the band-loop network by copying the four feature rows into one tensor and
 * then chaining the first stage, the nine band steps and the last stage. Carried-state tensors are
 * made once in MakeTensors and zeroed in ResetTensors. Each stage feeds them and then extracts
 * into the same tensors, so the next frame gets the refreshed values. The first stage's skips and
 * bottleneck, and the collector that the steps fill row by row, carry data from one stage to the
 * next. MakeTensors must return true before Run, because Run copies into tensor data that only
 * MakeTensors checks.
 */
#include "src/aiec/aiec_three_stage_network.h"

#include <string.h>

namespace {

// A zero channel count selects the 2-D overload. The result can be null, and every caller checks
// it.
AiecTensor MakeShaped(tamrel::InferenceImpl* engine, const AiecTensorShape& shape) {
  return AiecTensor(shape.c > 0 ? engine->CreateTensor(shape.w, shape.h, shape.c)
                                : engine->CreateTensor(shape.w, shape.h));
}

float* Floats(const AiecTensor& tensor) {
  return static_cast<float*>(tensor->Data());
}

float* RowOf(const AiecTensor& tensor, int row) {
  return static_cast<float*>(tensor->Row(row));
}

// The bottleneck must hold one band of step input in each of its channels.
bool HoldsBands(tamrel::InferenceTensor* bottleneck) {
  // Band step b reads the first 96 values of channel b, so there must be at least 9 channels of at
  // least 96 values each; a 96 x 1 x 8 bottleneck fails on its channel count. The product is taken
  // in size_t, not int.
  return bottleneck->C() >= kAiecBandCount &&
         static_cast<size_t>(bottleneck->W()) * static_cast<size_t>(bottleneck->H()) >=
             static_cast<size_t>(kAiecStepInputValues);
}

}  // namespace

AiecThreeStageNetwork::AiecThreeStageNetwork(const AiecThreeStageLayout& layout)
    : layout_(layout) {}

void AiecThreeStageNetwork::ReleaseSessions() {
  first_session_.reset();
  step_session_.reset();
  last_session_.reset();
}

bool AiecThreeStageNetwork::MakeTensors(tamrel::InferenceImpl* engine) {
  bool made = true;
  // Every slot is replaced even after an earlier failure, which releases the tensors of a previous
  // load; made only records whether all of them were created.
  const auto make = [&made](AiecTensor* slot, tamrel::InferenceTensor* tensor) {
    slot->reset(tensor);
    made = made && *slot != nullptr;
  };
  make(&features_, engine->CreateTensor(layout_.feature_bins, kAiecFeatureRows, 1));
  for (int i = 0; i < 4; ++i) {
    first_states_[i] = MakeShaped(engine, layout_.first_states[i].shape);
    made = made && first_states_[i] != nullptr;
  }
  make(&band_states_, engine->CreateTensor(kAiecStepStateValues, kAiecBandCount));
  for (int i = 0; i < 5; ++i) {
    // Slots at or past last_state_count end up empty, and the checks below skip them.
    last_states_[i].reset();
    if (i < layout_.last_state_count) {
      last_states_[i] = MakeShaped(engine, layout_.last_states[i].shape);
      made = made && last_states_[i] != nullptr;
    }
  }
  // Tensors made without dimensions are only extraction targets, which the extractions replace, so
  // their data is not checked.
  make(&mask_, engine->CreateTensor());
  make(&score_, engine->CreateTensor());
  for (AiecTensor& skip : skips_)
    make(&skip, engine->CreateTensor());
  make(&bottleneck_, engine->CreateTensor());
  make(&collector_, engine->CreateTensor(kAiecStepStateValues, kAiecBandCount));
  make(&step_input_, engine->CreateTensor(kAiecStepInputValues, 1));
  make(&step_state_, engine->CreateTensor(kAiecStepStateValues, 1));
  make(&step_output_, engine->CreateTensor());
  make(&step_new_state_, engine->CreateTensor());
  // The tensors written before a run need their data.
  for (const AiecTensor* tensor :
       {&features_, &band_states_, &collector_, &step_input_, &step_state_})
    made = made && AiecHasData(*tensor);
  for (const AiecTensor& state : first_states_)
    made = made && AiecHasData(state);
  for (int i = 0; i < layout_.last_state_count; ++i)
    made = made && AiecHasData(last_states_[i]);
  return made;
}

void AiecThreeStageNetwork::ResetTensors() {
  AiecFillZero(features_);
  for (const AiecTensor& state : first_states_)
    AiecFillZero(state);
  AiecFillZero(band_states_);
  for (const AiecTensor& state : last_states_)
    AiecFillZero(state);
  AiecFillZero(mask_);
  AiecFillZero(score_);
}

bool AiecThreeStageNetwork::Run(tamrel::InferenceImpl* engine,
                                const float* const features[kAiecFeatureRows]) {
  // With feature_bins 513 each row is 2052 bytes, and each caller row must hold that many.
  const size_t row_bytes = static_cast<size_t>(layout_.feature_bins) * sizeof(float);
  for (int row = 0; row < kAiecFeatureRows; ++row)
    memcpy(RowOf(features_, row), features[row], row_bytes);
  // The && chain skips the later stages once one fails. A failed first stage therefore leaves the
  // band states and the last-stage states as they were.
  return RunFirstStage(engine) && RunBandSteps(engine) && RunLastStage(engine);
}

bool AiecThreeStageNetwork::RunFirstStage(tamrel::InferenceImpl* engine) {
  AiecSessionRun run(engine, &first_session_);
  run.Input(0, features_.get());
  for (int i = 0; i < 4; ++i)
    run.Input(layout_.first_states[i].feed_blob, first_states_[i].get());
  // Each refresh is extracted before the skip at the same index, the order that the layout asks
  // for.
  for (int i = 0; i < 4; ++i) {
    run.Extract(layout_.first_states[i].refresh_blob, first_states_[i].get());
    run.Extract(layout_.skip_blobs[i], skips_[i].get());
  }
  run.Extract(layout_.skip_blobs[4], skips_[4].get());
  run.Extract(layout_.bottleneck_blob, bottleneck_.get());
  // HoldsBands runs only after the extractions succeeded, and it guards the channel reads of the
  // band steps.
  return run.ok() && HoldsBands(bottleneck_.get());
}

bool AiecThreeStageNetwork::RunBandSteps(tamrel::InferenceImpl* engine) {
  constexpr size_t kInputBytes = kAiecStepInputValues * sizeof(float);
  constexpr size_t kStateBytes = kAiecStepStateValues * sizeof(float);
  // Each band has its own run on the same session slot. It gets channel band of the bottleneck and
  // row band of the band states.
  for (int band = 0; band < kAiecBandCount; ++band) {
    AiecSessionRun run(engine, &step_session_);
    memcpy(Floats(step_input_), bottleneck_->Channel(band), kInputBytes);
    run.Input(layout_.step_input_blob, step_input_.get());
    memcpy(Floats(step_state_), RowOf(band_states_, band), kStateBytes);
    run.Input(layout_.step_state_blob, step_state_.get());
    // The extraction asks for 128 values, so a step output that holds only the 96 fed values fails
    // here.
    if (!run.Extract(layout_.step_output_blob, step_output_.get(), kAiecStepStateValues).ok())
      return false;
    // The output row goes into the collector before the new state is extracted. A later failure
    // leaves the rows of earlier bands already refreshed.
    memcpy(RowOf(collector_, band), Floats(step_output_), kStateBytes);
    if (!run.Extract(layout_.step_new_state_blob, step_new_state_.get(), kAiecStepStateValues)
             .ok()) {
      return false;
    }
    memcpy(RowOf(band_states_, band), Floats(step_new_state_), kStateBytes);
  }
  return true;
}

bool AiecThreeStageNetwork::RunLastStage(tamrel::InferenceImpl* engine) {
  AiecSessionRun run(engine, &last_session_);
  // The collector is fed to the blob that the steps extract from, and that blob becomes an input
  // in this stage.
  run.Input(layout_.step_output_blob, collector_.get());
  for (int i = 0; i < 5; ++i)
    run.Input(layout_.skip_blobs[i], skips_[i].get());
  for (int i = 0; i < layout_.last_state_count; ++i)
    run.Input(layout_.last_states[i].feed_blob, last_states_[i].get());
  for (int i = 0; i < layout_.last_state_count; ++i)
    run.Extract(layout_.last_states[i].refresh_blob, last_states_[i].get());
  // The mask is read with a count of mask_values and the score with a count of 1.
  run.Extract(layout_.mask_blob, mask_.get(), layout_.mask_values);
  run.Extract(layout_.score_blob, score_.get(), 1);
  return run.ok();
}

// Both accessors return this frame's values only after Run has returned true.
const float* AiecThreeStageNetwork::mask() const {
  return Floats(mask_);
}

float AiecThreeStageNetwork::raw_score() const {
  return Floats(score_)[0];
}
