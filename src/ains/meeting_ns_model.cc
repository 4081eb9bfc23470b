/*
 * Drives the meeting noise network on one ncnn engine. Load replaces the tensors and sets loaded_
 * only when all of them exist, and Run refuses until it is set. Each Run makes a fresh session,
 * pushes the newest band and interleaved spectral rows into three-row histories, loads the
 * caller's carried state, feeds six inputs and extracts six outputs. Three outputs are copied to
 * the caller; the three recurrent states land in the same tensors that feed the next Run.
 */
#include "src/ains/meeting_ns_model.h"

#include <string.h>

#include "sdk/common/ncnn_inference/checked_extract.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/common/ruvo_real_fft.h"

using tamrel::InferenceSession;
using tamrel::InferenceTensor;

namespace {

// Blob indices of the graph.
constexpr int kErbInputBlob = 0;
constexpr int kSpecInputBlob = 1;
constexpr int kStateABlob = 2;
constexpr int kStateBBlob = 3;
constexpr int kStateCBlob = 4;
constexpr int kCarriedStateBlob = 5;
constexpr int kMaskOutputBlob = 79;
constexpr int kCoefOutputBlob = 99;
constexpr int kStateOutputBlob = 92;
constexpr int kStateAOutputBlob = 45;
constexpr int kStateBOutputBlob = 56;
constexpr int kStateCOutputBlob = 85;

constexpr int kSpecWidth = MeetingNsModel::kDfBins * 2;
// Rows kept per feature input, oldest first, with the newest row last.
constexpr int kHistoryFrames = 3;

// Drops the oldest of the three rows and writes `row` as the newest.
void PushRow(InferenceTensor* tensor, const float* row, int width) {
  float* data = static_cast<float*>(tensor->Data());
  // With width 400 the spectral history moves floats 400..1199 to 0..799 and writes the new row at
  // 800; memmove is needed because the ranges overlap.
  memmove(data, data + width, sizeof(float) * width * (kHistoryFrames - 1));
  memcpy(data + width * (kHistoryFrames - 1), row, sizeof(float) * width);
}

// The first `count` values of an extracted tensor in logical order, channel
// by channel (padding skipped); ExtractAtLeast has checked that it holds
// them.
void CopyValues(InferenceTensor* tensor, float* out, int count) {
  const ncnn::Mat& mat = tensor->mat();
  // Example: the carried state, 200 x 2 x 32, copies 32 channels of 400 values for 12800; a count
  // that ends mid-channel copies only the remainder from the last channel.
  const int per_channel = mat.w * mat.h * mat.d;
  for (int q = 0; count > 0; ++q) {
    const int n = per_channel < count ? per_channel : count;
    memcpy(out, tensor->Channel(q), sizeof(float) * n);
    out += n;
    count -= n;
  }
}

// The inverse of CopyValues: writes `count` values into the tensor channel by channel, so the
// tensor must already be shaped to hold them.
void FillValues(InferenceTensor* tensor, const float* in, int count) {
  const ncnn::Mat& mat = tensor->mat();
  const int per_channel = mat.w * mat.h * mat.d;
  for (int q = 0; count > 0; ++q) {
    const int n = per_channel < count ? per_channel : count;
    memcpy(tensor->Channel(q), in, sizeof(float) * n);
    in += n;
    count -= n;
  }
}

}  // namespace

MeetingNsModel::MeetingNsModel(void* engine)
    : engine_(static_cast<tamrel::InferenceImpl*>(engine)) {}

MeetingNsModel::~MeetingNsModel() {
  ReleaseTensors();
  RuvoFloatVector_Release(&interleave_buffer_);
  delete session_;
  delete engine_;
}

void MeetingNsModel::ReleaseTensors() {
  for (InferenceTensor** tensor :
       {&erb_input_, &spec_input_, &state_a_, &state_b_, &state_c_, &carried_state_,
        &mask_output_, &coef_output_, &state_output_}) {
    // The pointers are nulled so that a later Load or the destructor does not delete them a second
    // time.
    delete *tensor;
    *tensor = nullptr;
  }
}

bool MeetingNsModel::Load(const char* model_path, const char* proto_path) {
  // Cleared first, so any failed step below leaves Run refusing, even when tensors from an earlier
  // load remain.
  loaded_ = false;
  if (!engine_)
    return false;
  // The session belongs to the network about to be replaced.
  delete session_;
  session_ = nullptr;
  if (engine_->LoadModel(proto_path, model_path) != 0)
    return false;
  // Tensors are released only after the new files load; a failed LoadModel keeps the old ones, but
  // loaded_ stays false.
  ReleaseTensors();
  erb_input_ = engine_->CreateTensor(kBandCount, kHistoryFrames);
  spec_input_ = engine_->CreateTensor(kSpecWidth, kHistoryFrames);
  state_a_ = engine_->CreateTensor(kRecurrentSize, 1);
  state_b_ = engine_->CreateTensor(kRecurrentSize, 1);
  state_c_ = engine_->CreateTensor(kRecurrentSize, 1);
  carried_state_ = engine_->CreateTensor(kStateWidth, kStateHeight, kStateChannels);
  mask_output_ = engine_->CreateTensor();
  coef_output_ = engine_->CreateTensor();
  state_output_ = engine_->CreateTensor();
  for (InferenceTensor* tensor : {erb_input_, spec_input_, state_a_, state_b_, state_c_,
                                  carried_state_, mask_output_, coef_output_, state_output_}) {
    if (!tensor)
      return false;
  }
  // The output tensors are left out here because extraction fills them.
  for (InferenceTensor* tensor :
       {erb_input_, spec_input_, state_a_, state_b_, state_c_, carried_state_}) {
    if (tensor->Empty())
      return false;
  }
  if (!interleave_buffer_.data && !RuvoFloatVector_Alloc(&interleave_buffer_, kSpecWidth))
    return false;
  ResetTensors();
  loaded_ = true;
  return true;
}

void MeetingNsModel::ResetTensors() {
  for (InferenceTensor* tensor : {erb_input_, spec_input_, state_a_, state_b_, state_c_,
                                  carried_state_, mask_output_, coef_output_, state_output_}) {
    if (tensor)
      tensor->Fill(0.0f);
  }
  if (interleave_buffer_.data)
    memset(interleave_buffer_.data, 0, sizeof(float) * kSpecWidth);
}

bool MeetingNsModel::Run(const float* band_features, const RuvoSplitComplex* spec_features,
                         const float* state_in, float* mask_out, float* coefs_out,
                         float* state_out) {
  if (!loaded_)
    return false;
  delete session_;
  session_ = engine_->CreateSession();
  if (!session_)
    return false;

  PushRow(erb_input_, band_features, kBandCount);
  RuvoSplitComplex_Interleave(&interleave_buffer_, spec_features, 0, kDfBins);
  PushRow(spec_input_, interleave_buffer_.data, kSpecWidth);
  // The state is copied in before any output is written, which is why state_out may be the same
  // array as state_in.
  FillValues(carried_state_, state_in, kStateCount);

  const struct {
    int blob;
    InferenceTensor* tensor;
  } inputs[] = {{kErbInputBlob, erb_input_}, {kSpecInputBlob, spec_input_},
                {kStateABlob, state_a_},     {kStateBBlob, state_b_},
                {kStateCBlob, state_c_},     {kCarriedStateBlob, carried_state_}};
  for (const auto& input : inputs) {
    if (session_->Input(input.blob, input.tensor) != 0)
      return false;
  }

  const struct {
    int blob;
    InferenceTensor* tensor;
    int count;
    float* out;
  } outputs[] = {{kMaskOutputBlob, mask_output_, kBandCount, mask_out},
                 {kCoefOutputBlob, coef_output_, kCoefCount, coefs_out},
                 {kStateOutputBlob, state_output_, kStateCount, state_out},
                 {kStateAOutputBlob, state_a_, kRecurrentSize, nullptr},
                 {kStateBOutputBlob, state_b_, kRecurrentSize, nullptr},
                 {kStateCOutputBlob, state_c_, kRecurrentSize, nullptr}};
  // The mask is extracted first. A null out leaves the values only in the tensor, and for states A
  // to C that tensor is also the next Run's input.
  for (const auto& output : outputs) {
    if (tamrel::ExtractAtLeast(session_, output.blob, output.count, output.tensor) != 0)
      return false;
    if (output.out)
      CopyValues(output.tensor, output.out, output.count);
  }
  return true;
}
