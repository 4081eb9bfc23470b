// The models the Zorvel tests load, as the test-side writer's JSON. They are
// the same in every run, so the build writes them all at once
// (zorvel_test_model_maker) and each test reads its file by name.
#ifndef TESTING_ZORVEL_ZORVEL_TEST_MODELS_H_
#define TESTING_ZORVEL_ZORVEL_TEST_MODELS_H_

#include <string>
#include <utility>
#include <vector>

namespace tamrel::zorvel::test {

// The biases b_z, r, n and c_z, r, n of the GRU model "GruResetAfter"
// (I = 2, H = 3, W and U zero).
inline constexpr float kGruResetAfterBiases[6][3] = {
    {0.5f, -1.0f, 2.0f}, {1.0f, 0.0f, -0.5f}, {0.3f, -0.7f, 1.5f},
    {-0.2f, 0.4f, 0.1f}, {0.6f, -2.0f, 1.0f}, {2.0f, 1.0f, -3.0f}};

// Each model's name (its file is NAME.zorvel) and its writer fields, without
// "path". A refused file's name is the name of its load case.
const std::vector<std::pair<std::string, std::string>>& ZorvelTestModels();

// The writer's description of `models`, each written to the path of its name
// (relative to the writer's folder) plus ".zorvel".
std::string ZorvelModelsDescription(
    const std::vector<std::pair<std::string, std::string>>& models);

}  // namespace tamrel::zorvel::test

#endif  // TESTING_ZORVEL_ZORVEL_TEST_MODELS_H_
