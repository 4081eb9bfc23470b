#include "src/ains/dccrn_model.h"

#include <string.h>

#include "sdk/common/ncnn_inference/checked_extract.h"
#include "src/common/ruvo_memory.h"

using tamrel::ExtractAtLeast;
using tamrel::InferenceImpl;
using tamrel::InferenceSession;
using tamrel::InferenceTensor;

namespace {

constexpr int kBandGainsBlob = 78;
constexpr int kFeaturesInput = 0;
constexpr int kHistoryInput = 1;
constexpr int kFirstStateInput = 2;

// Shapes (w, h, c) of the inputs by index; c 0 is the two-dimensional form.
constexpr int kInputShapes[2 + DccrnModel::kStateCount][3] = {
    {72, 1, 1},  {72, 2, 0},  {72, 1, 24}, {36, 1, 24}, {18, 1, 48},
    {144, 2, 0}, {18, 1, 96}, {18, 1, 96}, {36, 1, 48}, {72, 2, 24},
};

// The blobs the states come back from, state 1 first.
constexpr int kStateBlobs[DccrnModel::kStateCount] = {15, 22, 29, 44, 50, 58, 67, 77};

size_t ValueCount(int input) {
  const int* shape = kInputShapes[input];
  return static_cast<size_t>(shape[0]) * shape[1] * (shape[2] ? shape[2] : 1);
}

}  // namespace

DccrnModel* DccrnModel::Create(void* engine) {
  auto* typed = static_cast<InferenceImpl*>(engine);
  DccrnModel* model = new DccrnModel(typed);
  if (!model)
    delete typed;
  return model;
}

void* DccrnModel::operator new(size_t size) noexcept { return RuvoMemory_Calloc(1, size); }

void DccrnModel::operator delete(void* block) noexcept { RuvoMemory_Free(block); }

DccrnModel::DccrnModel(InferenceImpl* engine) : engine_(engine) {}

DccrnModel::~DccrnModel() = default;

bool DccrnModel::Load(const char* model_path, const char* proto_path) {
  if (!engine_)
    return false;
  // The old session belongs to the network about to be replaced.
  session_.reset();
  if (engine_->LoadModel(proto_path, model_path) != 0)
    return false;
  bool made = true;
  for (int i = 0; i < 2 + kStateCount; ++i) {
    const int* shape = kInputShapes[i];
    inputs_[i].reset(shape[2] ? engine_->CreateTensor(shape[0], shape[1], shape[2])
                              : engine_->CreateTensor(shape[0], shape[1]));
    // A tensor whose data could not be had is as missing as no tensor.
    made = made && inputs_[i] && !inputs_[i]->Empty();
  }
  band_gains_.reset(engine_->CreateTensor());
  if (!made || !band_gains_)
    return false;
  ResetTensors();
  return true;
}

void DccrnModel::ResetTensors() {
  for (auto& tensor : inputs_) {
    if (tensor)
      tensor->Fill(0.0f);
  }
  if (band_gains_)
    band_gains_->Fill(0.0f);
}

bool DccrnModel::Run(const float* features, float* band_gains) {
  memcpy(inputs_[kFeaturesInput]->Data(), features, kBandCount * sizeof(float));
  session_.reset();
  session_.reset(engine_->CreateSession());
  if (!session_)
    return false;
  for (int i = 0; i < 2 + kStateCount; ++i) {
    if (session_->Input(i, inputs_[i].get()) != 0)
      return false;
  }
  if (ExtractAtLeast(session_.get(), kBandGainsBlob, kBandCount, band_gains_.get()) != 0)
    return false;
  memcpy(band_gains, band_gains_->Data(), kBandCount * sizeof(float));
  for (int s = 0; s < kStateCount; ++s) {
    const int input = kFirstStateInput + s;
    if (ExtractAtLeast(session_.get(), kStateBlobs[s], ValueCount(input), inputs_[input].get()) !=
        0)
      return false;
  }
  // Older row first: the newer row moves up, the frame takes its place.
  InferenceTensor* history = inputs_[kHistoryInput].get();
  memcpy(history->Row(0), history->Row(1), kBandCount * sizeof(float));
  memcpy(history->Row(1), features, kBandCount * sizeof(float));
  return true;
}
