/*
 * Builds the contract that test models of the meeting noise suppressor meet. Band gains and
 * deep-filter coefficients are constants, and the four states are copied from their inputs, so a
 * filter's carried state returns unchanged; tests change one output through FindModelKitOutput.
 */
#include "testing/ai_models/df2_meeting_contract.h"

#include <utility>

namespace tamrel::test {

std::vector<float> Df2MeetingIdentityCoefficients() {
  std::vector<float> coefficients(1200, 0.f);
  for (int k = 0; k < 200; ++k)
    coefficients[k * 6 + 2] = 1.f;
  return coefficients;
}

ModelContract Df2MeetingContract(float mask, std::vector<float> coefficients) {
  ModelContract contract;
  contract.inputs = {{0, {2, 32, 3, 1}},  {1, {2, 400, 3, 1}}, {2, {2, 192, 1, 1}},
                     {3, {2, 192, 1, 1}}, {4, {2, 192, 1, 1}}, {5, {3, 200, 2, 32}}};
  ModelKitOutput gains;
  gains.blob = 79;
  gains.kind = ModelKitOutputKind::kConstant;
  gains.shape = {1, 32, 1, 1};
  gains.values = {mask};
  ModelKitOutput filter;
  filter.blob = 99;
  filter.kind = ModelKitOutputKind::kConstant;
  filter.shape = {1, 1200, 1, 1};
  filter.values =
      coefficients.empty() ? Df2MeetingIdentityCoefficients() : std::move(coefficients);
  contract.outputs = {gains, filter};
  // Each pair is an output blob and the input it copies; 92 returns input 5.
  const int kStates[][2] = {{92, 5}, {45, 2}, {56, 3}, {85, 4}};
  for (const auto& state : kStates) {
    ModelKitOutput output;
    output.blob = state[0];
    output.kind = ModelKitOutputKind::kPassThrough;
    output.input = state[1];
    contract.outputs.push_back(output);
  }
  return contract;
}

ModelKitOutput* FindModelKitOutput(ModelContract* contract, int blob) {
  for (ModelKitOutput& output : contract->outputs) {
    if (output.blob == blob)
      return &output;
  }
  return nullptr;
}

}  // namespace tamrel::test
