// Zorvel models with the percepnet filter's contract (70 features in; 34
// band gains from output 0, 34 strengths from output 1), written by the
// test-side writer. The layer texts are the writer's JSON layer list.
#ifndef TESTING_ZORVEL_PERCEPNET_TEST_MODELS_H_
#define TESTING_ZORVEL_PERCEPNET_TEST_MODELS_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

// Two dense layers on the features with zero weights and the given biases,
// no activation: exactly these gains and strengths on every hop.
std::string PercepnetBiasLayers(const std::vector<float>& gains,
                                const std::vector<float>& strengths);
std::string PercepnetConstantLayers(float gain, float strength);

// A GRU of 34 with zero weights and a candidate bias of 1 as output 0 (its
// state, and so the gains, climb towards tanh(1) from zero hop by hop), and
// zero strengths.
std::string PercepnetGruLayers();

// A model at the engine's limits with small seeded random weights: dense
// 70 -> 256 relu, a convolution of window 6 over 256 channels -> 256 relu, a
// GRU of 256, and two dense 256 -> 34 sigmoid outputs.
std::string PercepnetLimitsLayers();

// Writes the model `name` into `folder`; its path, or "" when the writer
// failed.
std::string WritePercepnetTestModel(const base::FilePath& folder, const std::string& name,
                                    const std::string& layers);

// The values first + step * b of the 34 bands.
std::vector<float> PercepnetBandValues(float first, float step);

// Gains and strengths of the bias models "bands0.zorvel" and "bands1.zorvel".
struct PercepnetBandsModel {
  float gain;
  float gain_step;
  float strength;
  float strength_step;
};
inline constexpr PercepnetBandsModel kPercepnetBandsModels[] = {{0.35f, 0.015f, 0.6f, -0.015f},
                                                                {0.1f, 0.01f, 0.5f, 0.01f}};

// The models of the percepnet filter's tests, the same in every run, by file
// name with their layers: written once at build time
// (zorvel_test_model_maker percepnet). "unit.zorvel" and "zero.zorvel": constant
// gains 1 and 0, strength 0; "gru1.zorvel" and "gru2.zorvel":
// PercepnetGruLayers() at two paths; "short.zorvel": 20 gains and strengths of
// 0.5; "bands0.zorvel" and "bands1.zorvel": kPercepnetBandsModels.
std::vector<std::pair<std::string, std::string>> PercepnetMadeModels();

// The writer's description of `models` (file name, layers), each written in
// the writer's folder, or in `folder` when given.
std::string PercepnetModelsDescription(
    const std::vector<std::pair<std::string, std::string>>& models,
    const base::FilePath& folder = base::FilePath());

}  // namespace tamrel::test

#endif  // TESTING_ZORVEL_PERCEPNET_TEST_MODELS_H_
