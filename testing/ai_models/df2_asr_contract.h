// The tensor contract of the ASR-friendly DF2 noise suppressor's model, for
// the test-model kit: band features (24, 3) at blob 0, complex features
// (128, 3) at blob 1, states (64, 1) at blobs 2 and 3; 24 band gains at blob
// 73, the states back at blobs 41 and 50 as state + 1.
#ifndef TESTING_AI_MODELS_DF2_ASR_CONTRACT_H_
#define TESTING_AI_MODELS_DF2_ASR_CONTRACT_H_

#include <utility>
#include <vector>

#include "testing/ai_models/model_kit.h"

namespace tamrel::test {

constexpr int kDf2AsrMaskBlob = 73;
constexpr int kDf2AsrStateABlob = 41;
constexpr int kDf2AsrStateBBlob = 50;

// `mask`: the 24 band gains (one value fills them all). `tap_features`
// taps the two feature inputs (a KitTap: load it in an engine of
// CreateModelKitEngine). `pass_through_mask` gives the band features' first
// 24 values as the gains instead, a model that computes from its inputs.
inline ModelContract Df2AsrContract(std::vector<float> mask = {1.0f}, bool tap_features = false,
                                    bool pass_through_mask = false) {
  ModelContract contract;
  contract.inputs = {{0, {2, 24, 3, 1}}, {1, {2, 128, 3, 1}}, {2, {2, 64, 1, 1}},
                     {3, {2, 64, 1, 1}}};
  ModelKitOutput state_a;
  state_a.blob = kDf2AsrStateABlob;
  state_a.kind = ModelKitOutputKind::kPlusOne;
  state_a.input = 2;
  ModelKitOutput state_b = state_a;
  state_b.blob = kDf2AsrStateBBlob;
  state_b.input = 3;
  ModelKitOutput gains;
  gains.blob = kDf2AsrMaskBlob;
  if (pass_through_mask) {
    gains.kind = ModelKitOutputKind::kPassThrough;
    gains.input = 0;
  } else {
    gains.kind = ModelKitOutputKind::kConstant;
    gains.shape = {1, 24, 1, 1};
    gains.values = std::move(mask);
  }
  if (tap_features)
    gains.taps = {0, 1};
  contract.outputs = {state_a, state_b, gains};
  return contract;
}

}  // namespace tamrel::test

#endif  // TESTING_AI_MODELS_DF2_ASR_CONTRACT_H_
