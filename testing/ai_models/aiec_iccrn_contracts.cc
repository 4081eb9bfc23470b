/*
 * Builds the contracts of two ICCRN models through one builder. IccrnContract numbers the inputs
 * itself: six fixed inputs at blobs 0 to 5, then one per state in table order. Each state's output
 * reads that state's own input. The outputs named by each model follow the states; the first of
 * them gets the taps when traced and the constant when passing through.
 */
#include "testing/ai_models/aiec_iccrn_contracts.h"

#include <vector>

namespace tamrel::test {
namespace {

// Has no feed field, because the state at table index i is fed at blob 6 + i.
struct IccrnState {
  int refresh;
  ModelKitShape shape;
};

ModelContract IccrnContract(const std::vector<IccrnState>& states,
                            const std::vector<int>& outputs, float constant,
                            AiecContractMode mode) {
  const bool traced = mode == AiecContractMode::kTraced;
  ModelContract contract;
  for (int blob = 0; blob < 6; ++blob)
    contract.inputs.push_back({blob, {2, 1, 512, 1}});
  for (size_t i = 0; i < states.size(); ++i) {
    const int blob = 6 + static_cast<int>(i);
    contract.inputs.push_back({blob, states[i].shape});
    ModelKitOutput state;
    state.blob = states[i].refresh;
    state.input = blob;
    state.kind = traced ? ModelKitOutputKind::kPlusConstant : ModelKitOutputKind::kPassThrough;
    // The bias is the state's input blob, for example blob 8 for the third state.
    state.bias = static_cast<float>(blob);
    state.log_order = traced;
    contract.outputs.push_back(state);
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    ModelKitOutput output;
    output.blob = outputs[i];
    output.kind = traced ? ModelKitOutputKind::kScripted : ModelKitOutputKind::kConstant;
    output.shape = {2, 1, 512, 1};
    output.log_order = traced;
    // Only the first output gets `constant`; the rest are zero.
    if (!traced)
      output.values = {i == 0 ? constant : 0.0f};
    if (traced && i == 0) {
      // Taps every input and state blob: 9 for the 80m model and 41 for the 140m one.
      for (int blob = 0; blob < 6 + static_cast<int>(states.size()); ++blob)
        output.taps.push_back(blob);
    }
    contract.outputs.push_back(output);
  }
  return contract;
}

}  // namespace

ModelContract Aiec140mContract(AiecContractMode mode) {
  const ModelKitShape kWide = {3, 2, 512, 5};
  const std::vector<IccrnState> states = {
      {1387, {2, 20, 64, 1}},     {202, kWide},   {308, kWide},   {1213, kWide},
      {1317, kWide},              {345, {3, 256, 2, 5}},          {360, {3, 256, 16, 5}},
      {443, {3, 128, 2, 5}},      {458, {3, 128, 16, 5}},         {541, {3, 64, 2, 10}},
      {556, {3, 64, 16, 10}},     {639, {3, 64, 2, 10}},          {654, {3, 64, 16, 10}},
      {391, {3, 256, 2, 5}},      {406, {3, 256, 16, 5}},         {489, {3, 128, 2, 5}},
      {504, {3, 128, 16, 5}},     {587, {3, 64, 2, 10}},          {602, {3, 64, 16, 10}},
      {685, {3, 64, 2, 10}},      {700, {3, 64, 16, 10}},         {730, {3, 64, 2, 20}},
      {747, {3, 64, 16, 20}},     {816, {3, 64, 2, 10}},          {831, {3, 64, 16, 10}},
      {926, {3, 128, 2, 5}},      {941, {3, 128, 16, 5}},         {1034, {3, 256, 2, 5}},
      {1049, {3, 256, 16, 5}},    {854, {3, 64, 2, 10}},          {869, {3, 64, 16, 10}},
      {974, {3, 128, 2, 5}},      {989, {3, 128, 16, 5}},         {1082, {3, 256, 2, 5}},
      {1097, {3, 256, 16, 5}},
  };
  return IccrnContract(states, {1386, 1388, 1389}, 1.0f, mode);
}

ModelContract Aiec80mContract(AiecContractMode mode) {
  const ModelKitShape kState = {2, 32, 64, 1};
  return IccrnContract({{554, kState}, {553, kState}, {552, kState}}, {551}, 1.0f, mode);
}

}  // namespace tamrel::test
