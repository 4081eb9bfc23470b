/*
 * Builds the tensor contracts of three echo-cancellation models from tables of blob numbers and
 * shapes. Two models share one three-stage layout: each describes it in a ThreeStageBlobs, and
 * ThreeStageContract turns that into a contract. The third model lists its seventeen states
 * directly. The mode picks each output's kind: traced contracts compute from their inputs and log
 * their order, while pass-through ones echo states and give constants. WithoutOutput edits a
 * finished contract.
 */
#include "testing/ai_models/aiec_contracts.h"

#include <algorithm>

namespace tamrel::test {
namespace {

// A carried state, fed at input blob `feed` and read back with its new value at output blob
// `refresh`.
struct KitState {
  int feed;
  int refresh;
  ModelKitShape shape;
};

// The blobs of a three-stage model, from its graph's contract.
struct ThreeStageBlobs {
  int bins;
  // Each first-stage state yields two outputs: its refresh and one skip.
  KitState first[4];
  int skips[5];
  int bottleneck;
  int step_input;
  int step_state;
  int step_output;
  int step_new_state;
  // A vector because the models differ in their count (five and four); last[0] is listed before
  // every other input.
  std::vector<KitState> last;
  int mask;
  int mask_values;
  int score;
};

ModelKitOutput Output(int blob, ModelKitOutputKind kind, int input, bool log_order) {
  ModelKitOutput output;
  output.blob = blob;
  output.kind = kind;
  output.input = input;
  output.log_order = log_order;
  return output;
}

// A carried state's new value: state + 1 when traced, the state unchanged
// otherwise.
ModelKitOutput StateOutput(int blob, int input, AiecContractMode mode) {
  const bool traced = mode == AiecContractMode::kTraced;
  return Output(blob, traced ? ModelKitOutputKind::kPlusOne : ModelKitOutputKind::kPassThrough,
                input, traced);
}

// Scripted when traced, else the constant `value`.
ModelKitOutput ResultOutput(int blob, int values, float value, AiecContractMode mode) {
  // Results are shaped {1, values, 1, 1}; in pass-through a single value is given.
  const bool traced = mode == AiecContractMode::kTraced;
  ModelKitOutput output = Output(
      blob, traced ? ModelKitOutputKind::kScripted : ModelKitOutputKind::kConstant, 0, traced);
  output.shape = {1, values, 1, 1};
  if (!traced)
    output.values = {value};
  return output;
}

// The input order for the 105m model, for example, is blobs 1, 0, 2, 3, 4, 5, 7, 8, 9, 10, then
// 63.
ModelContract ThreeStageContract(const ThreeStageBlobs& b, AiecContractMode mode) {
  const bool traced = mode == AiecContractMode::kTraced;
  ModelContract contract;
  // The scripted results read the first input: one the last stage feeds.
  contract.inputs.push_back({b.last[0].feed, b.last[0].shape});
  contract.inputs.push_back({0, {3, b.bins, 4, 1}});
  for (const KitState& state : b.first)
    contract.inputs.push_back({state.feed, state.shape});
  for (size_t i = 1; i < b.last.size(); ++i)
    contract.inputs.push_back({b.last[i].feed, b.last[i].shape});
  contract.inputs.push_back({b.step_state, {2, 128, 1, 1}});

  for (int i = 0; i < 4; ++i) {
    contract.outputs.push_back(StateOutput(b.first[i].refresh, b.first[i].feed, mode));
    contract.outputs.push_back(StateOutput(b.skips[i], b.first[i].feed, mode));
  }
  contract.outputs.push_back(Output(b.skips[4], ModelKitOutputKind::kPassThrough, 0, traced));
  // Nine bands of 96 values, 864 in all. Value j of band b is 1000·(b+1)+j, so band 2, value 5
  // reads 3005. This output is never order-logged, even when traced.
  ModelKitOutput bottleneck = Output(b.bottleneck, ModelKitOutputKind::kConstant, 0, false);
  bottleneck.shape = {3, 96, 1, 9};
  for (int band = 0; band < 9; ++band) {
    for (int j = 0; j < 96; ++j)
      bottleneck.values.push_back(static_cast<float>(1000 * (band + 1) + j));
  }
  if (traced)
    bottleneck.taps = {0};
  contract.outputs.push_back(bottleneck);

  // step_input carries the bottleneck's blob number in both models. Pass-through copies only the
  // state, so both outputs hold the state's 128 values.
  for (int blob : {b.step_output, b.step_new_state}) {
    if (traced) {
      ModelKitOutput join = Output(blob, ModelKitOutputKind::kConcat, b.step_input, false);
      join.second_input = b.step_state;
      contract.outputs.push_back(join);
    } else {
      contract.outputs.push_back(
          Output(blob, ModelKitOutputKind::kPassThrough, b.step_state, false));
    }
  }

  for (const KitState& state : b.last)
    contract.outputs.push_back(StateOutput(state.refresh, state.feed, mode));
  ModelKitOutput mask = ResultOutput(b.mask, b.mask_values, 1.0f, mode);
  if (traced) {
    // The mask taps seven blobs, beginning with the step output.
    mask.taps = {b.step_output};
    mask.taps.insert(mask.taps.end(), b.skips, b.skips + 5);
    mask.taps.push_back(b.last[0].feed);
  }
  contract.outputs.push_back(mask);
  contract.outputs.push_back(ResultOutput(b.score, 1, 0.95f, mode));
  return contract;
}

}  // namespace

// Here the mask has one value per bin (513), and the first last-stage state, at blob 1, is a plain
// 96-value vector.
ModelContract Aiec105mContract(AiecContractMode mode) {
  ThreeStageBlobs blobs;
  blobs.bins = 513;
  blobs.first[0] = {2, 18, {3, 65, 4, 4}};
  blobs.first[1] = {3, 26, {3, 33, 4, 32}};
  blobs.first[2] = {4, 34, {3, 17, 4, 64}};
  blobs.first[3] = {5, 43, {3, 9, 4, 96}};
  const int skips[5] = {22, 30, 38, 46, 59};
  std::copy(skips, skips + 5, blobs.skips);
  blobs.bottleneck = 62;
  blobs.step_input = 62;
  blobs.step_state = 63;
  blobs.step_output = 64;
  blobs.step_new_state = 65;
  blobs.last = {{1, 77, {2, 96, 1, 1}},
                {7, 86, {3, 9, 4, 192}},
                {8, 94, {3, 9, 4, 192}},
                {9, 102, {3, 17, 4, 128}},
                {10, 110, {3, 33, 4, 64}}};
  blobs.mask = 118;
  blobs.mask_values = 513;
  blobs.score = 81;
  return ThreeStageContract(blobs, mode);
}

// Four last-stage states, none of them a plain vector; the mask holds 514 values, twice the 257
// bins.
ModelContract Aiec95mAmdfContract(AiecContractMode mode) {
  ThreeStageBlobs blobs;
  blobs.bins = 257;
  blobs.first[0] = {1, 17, {3, 65, 4, 4}};
  blobs.first[1] = {2, 25, {3, 33, 4, 32}};
  blobs.first[2] = {3, 33, {3, 17, 4, 64}};
  blobs.first[3] = {4, 42, {3, 9, 4, 96}};
  const int skips[5] = {21, 29, 37, 45, 58};
  std::copy(skips, skips + 5, blobs.skips);
  blobs.bottleneck = 61;
  blobs.step_input = 61;
  blobs.step_state = 62;
  blobs.step_output = 63;
  blobs.step_new_state = 64;
  blobs.last = {{6, 77, {3, 9, 4, 192}},
                {7, 85, {3, 9, 4, 192}},
                {8, 93, {3, 17, 4, 128}},
                {9, 101, {3, 33, 4, 64}}};
  blobs.mask = 107;
  blobs.mask_values = 514;
  blobs.score = 72;
  return ThreeStageContract(blobs, mode);
}

// Each state's input and output are added together, so inputs and outputs keep the table's order.
// The features at blob 0 come first, and the mask and score follow all seventeen state outputs.
ModelContract Aiec95mMdfContract(AiecContractMode mode) {
  const bool traced = mode == AiecContractMode::kTraced;
  ModelContract contract;
  const KitState kStates[] = {
      {1, 65, {3, 65, 4, 4}},      {2, 64, {3, 33, 4, 32}},   {3, 63, {3, 17, 4, 64}},
      {4, 62, {3, 9, 4, 96}},      {5, 89, {2, 128, 1, 1}},   {6, 94, {2, 128, 1, 1}},
      {7, 99, {2, 128, 1, 1}},     {8, 104, {2, 128, 1, 1}},  {9, 109, {2, 128, 1, 1}},
      {10, 114, {2, 128, 1, 1}},   {11, 119, {2, 128, 1, 1}}, {12, 124, {2, 128, 1, 1}},
      {13, 129, {2, 128, 1, 1}},   {14, 193, {3, 9, 4, 192}}, {15, 192, {3, 9, 4, 192}},
      {16, 191, {3, 17, 4, 128}},  {17, 190, {3, 33, 4, 64}},
  };
  contract.inputs.push_back({0, {3, 257, 4, 1}});
  for (const KitState& state : kStates) {
    contract.inputs.push_back({state.feed, state.shape});
    contract.outputs.push_back(StateOutput(state.refresh, state.feed, mode));
  }
  ModelKitOutput mask = ResultOutput(196, 514, 1.0f, mode);
  if (traced)
    mask.taps = {0, 1, 17};
  contract.outputs.push_back(mask);
  contract.outputs.push_back(ResultOutput(197, 1, 0.95f, mode));
  return contract;
}

// Takes the contract by value and erases every output at `blob`, duplicates included; an absent
// blob leaves the copy unchanged.
ModelContract WithoutOutput(ModelContract contract, int blob) {
  contract.outputs.erase(std::remove_if(contract.outputs.begin(), contract.outputs.end(),
                                        [blob](const ModelKitOutput& o) { return o.blob == blob; }),
                         contract.outputs.end());
  return contract;
}

}  // namespace tamrel::test
