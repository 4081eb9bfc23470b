/*
 * Wraps one ncnn engine for the DF2 ASR network. Load makes two three-row feature tensors, two
 * state tensors, a mask tensor and an interleave buffer, all zeroed. Each Run pushes the hop's
 * rows in as newest, feeds inputs 0 to 3 to a fresh session and copies out 24 gains. It then
 * extracts the two states into the tensors that feed the next Run, so the recurrence carries over
 * without extra copies.
 */
#include "src/ains/df2_asr_model.h"

#include <string.h>

#include "sdk/common/ncnn_inference/checked_extract.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"

using tamrel::ExtractAtLeast;
using tamrel::InferenceImpl;
using tamrel::InferenceTensor;

namespace {

constexpr int kMaskBlob = 73;
constexpr int kStateABlob = 41;
constexpr int kStateBBlob = 50;
// Each complex bin takes two floats, re then im, so 64 bins give the 128-float rows of the
// spectral input and of the interleave buffer.
constexpr int kSpecRowFloats = 2 * Df2AsrModel::kComplexBinCount;

// Rows 1 and 2 move up one row and `row` becomes the last.
void Df2AsrPushRow(InferenceTensor* tensor, const float* row, int width) {
  auto* data = static_cast<float*>(tensor->Data());
  const int rows = Df2AsrModel::kHistoryRows;
  // For the band input (width 24) this moves floats 24..71 down to 0..47, and the new row then
  // fills 48..71; memmove is needed because the ranges overlap.
  memmove(data, data + width, sizeof(float) * width * (rows - 1));
  memcpy(data + width * (rows - 1), row, sizeof(float) * width);
}

}  // namespace

Df2AsrModel* Df2AsrModel::Create(void* engine) {
  auto* typed = static_cast<InferenceImpl*>(engine);
  Df2AsrModel* model = new Df2AsrModel(typed);
  // operator new returns null instead of throwing, so a failed allocation shows here, and the
  // engine, which the model would have owned, is freed.
  if (!model)
    delete typed;
  return model;
}

void* Df2AsrModel::operator new(size_t size) noexcept { return RuvoMemory_Calloc(1, size); }

void Df2AsrModel::operator delete(void* block) noexcept { RuvoMemory_Free(block); }

Df2AsrModel::Df2AsrModel(InferenceImpl* engine) : engine_(engine) {}

Df2AsrModel::~Df2AsrModel() {
  // The session and the tensors go before the network they belong to.
  session_.reset();
  RuvoFloatVector_Release(&interleave_buffer_);
}

bool Df2AsrModel::Load(const char* model_path, const char* proto_path) {
  if (!engine_)
    return false;
  // The old session belongs to the network about to be replaced.
  session_.reset();
  if (engine_->LoadModel(proto_path, model_path) != 0)
    return false;
  erb_input_.reset(engine_->CreateTensor(kBandCount, kHistoryRows));
  spec_input_.reset(engine_->CreateTensor(kSpecRowFloats, kHistoryRows));
  state_a_.reset(engine_->CreateTensor(kStateSize, 1));
  state_b_.reset(engine_->CreateTensor(kStateSize, 1));
  mask_output_.reset(engine_->CreateTensor());
  if (!erb_input_ || !spec_input_ || !state_a_ || !state_b_ || !mask_output_)
    return false;
  // A tensor whose data could not be had is as missing as no tensor.
  if (erb_input_->Empty() || spec_input_->Empty() || state_a_->Empty() || state_b_->Empty())
    return false;
  // The buffer survives a reload and is allocated only the first time.
  if (!interleave_buffer_.data && !RuvoFloatVector_Alloc(&interleave_buffer_, kSpecRowFloats))
    return false;
  ResetTensors();
  return true;
}

void Df2AsrModel::ResetTensors() {
  for (InferenceTensor* tensor :
       {erb_input_.get(), spec_input_.get(), state_a_.get(), state_b_.get(), mask_output_.get()}) {
    if (tensor)
      tensor->Fill(0.0f);
  }
  if (interleave_buffer_.data)
    memset(interleave_buffer_.data, 0, sizeof(float) * kSpecRowFloats);
}

bool Df2AsrModel::Run(const float* band_features, const RuvoSplitComplex* complex_features,
                      float* mask) {
  if (!erb_input_ || !spec_input_ || !interleave_buffer_.data)
    return false;
  RuvoSplitComplex_Interleave(&interleave_buffer_, complex_features, 0, kComplexBinCount);
  // The previous session is dropped before a new one is made, so the old and new sessions never
  // coexist.
  session_.reset();
  session_.reset(engine_->CreateSession());
  if (!session_)
    return false;
  Df2AsrPushRow(erb_input_.get(), band_features, kBandCount);
  Df2AsrPushRow(spec_input_.get(), interleave_buffer_.data, kSpecRowFloats);
  const InferenceTensor* inputs[] = {erb_input_.get(), spec_input_.get(), state_a_.get(),
                                     state_b_.get()};
  for (int i = 0; i < 4; ++i) {
    if (!inputs[i] || session_->Input(i, inputs[i]) != 0)
      return false;
  }
  if (ExtractAtLeast(session_.get(), kMaskBlob, kBandCount, mask_output_.get()) != 0)
    return false;
  memcpy(mask, mask_output_->Data(), sizeof(float) * kBandCount);
  // The states are extracted into state_a_ and state_b_, which are inputs 2 and 3 of the next Run;
  // the gains were copied out first, so a failed state extraction still leaves the mask written.
  return ExtractAtLeast(session_.get(), kStateABlob, kStateSize, state_a_.get()) == 0 &&
         ExtractAtLeast(session_.get(), kStateBBlob, kStateSize, state_b_.get()) == 0;
}
