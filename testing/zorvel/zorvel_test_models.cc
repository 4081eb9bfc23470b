/*
 * Holds the fixed Zorvel test models as writer JSON. Most are one identity dense layer plus a
 * field or layer that a load case probes. ZorvelTestModels builds the table once from MakeModels.
 * ZorvelModelsDescription turns a name-to-JSON table into the writer's description by inserting
 * each name, with ".zorvel" appended, as a "path" field into the model's own object.
 */
#include "testing/zorvel/zorvel_test_models.h"

namespace tamrel::zorvel::test {
namespace {

// A dense layer 2 -> 2 (identity) on the model input.
constexpr char kIdentityDense2[] =
    R"({"type": 3, "inputs": [-1], "params": [2, 2], "arrays": [[1, 0, 0, 1], [0, 0]]})";

// Fields come first, then the outputs and layers. Example: Model(R"("truncate": 40)") starts with
// {"truncate": 40, "outputs": [0], ...}, and Model("") starts directly with "outputs".
std::string Model(const std::string& fields, const std::string& layers = kIdentityDense2) {
  return "{" + fields + (fields.empty() ? "" : ", ") + "\"outputs\": [0], \"layers\": [" +
         layers + "]}";
}

// "0, 0, ..." for a JSON array of n zeros.
std::string Zeros(int n) {
  // The text starts with one "0", so an n below 1 still yields one zero. Zeros(1536) fills
  // ConvWindow1536's 1536-weight window.
  std::string text = "0";
  for (int i = 1; i < n; ++i)
    text += ", 0";
  return text;
}

std::string GruResetAfter() {
  std::string bias;
  for (const auto& set : kGruResetAfterBiases) {
    for (float v : set)
      bias += (bias.empty() ? "" : ", ") + std::to_string(v);
  }
  // Params [2, 3, 1] give I = 2 and H = 3, so W has 9 x 2 = 18 values and U has 9 x 3 = 27.
  const std::string zeros18 = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";  // W: 3H x I
  const std::string zeros27 = zeros18 + ",0,0,0,0,0,0,0,0,0";          // U: 3H x H
  return R"({"outputs": [0], "layers": [{"type": 6, "activations": [2], "params": [2, 3, 1],
          "arrays": [[)" +
         zeros18 + "], [" + zeros27 + "], [" + bias + "]]}]}";
}

// Boundary pairs sit side by side: Reserve102400 and 102401, ConvWindow1536 (with its full 1536
// zero weights) and ConvWindow1537, and a GRU hidden size of 257. Array sizes follow the layer
// params. A dense layer [in, out] takes in*out weights and out biases, so DenseWeightsShort's 3
// weights are one short of 4. A GRU [I, H, 0] takes 3H*I, 3H*H and 3H values, as
// ActivationCode0InSecondLayer's 6, 3 and 3 for I = 2, H = 1 show.
std::vector<std::pair<std::string, std::string>> MakeModels() {
  // With a last GRU param of 1, the bias takes 6H values, as GruResetAfter's 18 and the chain's 12
  // show, so GruBiasShortForResetAfter's 3 are short. In ConcatenatedInputs, layer 1 has zero
  // weights, so its output is its bias 10, 20, 30. Layer 2 reads the 2 + 3 = 5 values through a 5
  // x 5 identity. CausalConvolution's 6 weights are K * Cin = 3 * 2.
  return {
      // The engine's load checks: each refused file's name is its load case.
      {"Valid", Model("")},
      {"OtherMagic", Model(R"("magic": "zorvex")")},
      {"FormatVersion1", Model(R"("format_version": 1)")},
      {"FormatVersion2", Model(R"("format_version": 2)")},
      {"Reserve102400", Model(R"("reserve_size": 102400)")},
      {"Reserve102401", Model(R"("reserve_length": 102401)")},
      {"TensorType0", Model(R"("tensor_type": 0)")},
      {"TensorType6", Model(R"("tensor_type": 6)")},
      {"Conv2dLayer", Model("", R"({"type": 2, "params": [1]})")},
      {"UnknownLayer", Model("", R"({"type": 9, "params": [1]})")},
      {"Truncated", Model(R"("truncate": 40)")},
      {"LayerDataFourBytesTooLong",
       Model("", R"({"type": 1, "params": [1, 1, 1, 1, 0], "arrays": [[1], [0]],
                   "data_length_delta": 4})")},
      {"ActivationCode5",
       Model("", R"({"type": 3, "activations": [5], "params": [2, 2],
                   "arrays": [[1, 0, 0, 1], [0, 0]]})")},
      {"ActivationCode0InSecondLayer",
       Model("", std::string(kIdentityDense2) +
                     R"(, {"type": 6, "inputs": [0], "activations": [2, 0], "params": [2, 1, 0],
                        "arrays": [[0, 0, 0, 0, 0, 0], [0, 0, 0], [0, 0, 0]]})")},
      {"LayerReserveTooLong",
       Model("", R"({"type": 3, "reserve_length": 102401, "params": [1]})")},
      {"ConvWindow1536",
       Model("", R"({"type": 1, "params": [1, 1, 1536, 1, 0], "arrays": [[)" + Zeros(1536) +
                     "], [0]]}")},
      {"ConvWindow1537", Model("", R"({"type": 1, "params": [1, 1, 1537, 1, 0]})")},
      {"GruHidden257", Model("", R"({"type": 6, "params": [1, 257, 0]})")},
      {"DenseWeightsShort",
       Model("", R"({"type": 3, "params": [2, 2], "arrays": [[1, 0, 0], [0, 0]]})")},
      {"DenseDataEndsAfterParameters", Model("", R"({"type": 3, "params": [2, 2]})")},
      {"GruBiasShortForResetAfter",
       Model("",
             R"({"type": 6, "params": [1, 1, 1], "arrays": [[0, 0, 0], [0, 0, 0], [0, 0, 0]]})")},
      {"NegativeSize", Model("", R"({"type": 3, "params": [-1, 2], "arrays": [[0], [0]]})")},
      {"ArrayLongerThanFile",
       Model("", R"({"type": 3, "params": [2, 2], "arrays": [[1]],
                   "array_byte_lengths": [400000000], "data_length": 2000000000})")},
      {"OutputCountBeyondFile", Model(R"("output_count": 1000000000)")},
      {"LayerCountBeyondFile", Model(R"("layer_count": 100000)")},
      {"InputCountBeyondFile",
       Model("", R"({"type": 3, "input_count": 500000000, "params": [1]})")},
      {"InputNamesLaterLayer",
       Model("", std::string(R"({"type": 3, "inputs": [1], "params": [2, 2],
                                "arrays": [[1, 0, 0, 1], [0, 0]]}, )") +
                     kIdentityDense2)},
      {"InputNamesItself",
       Model("",
             R"({"type": 3, "inputs": [0], "params": [2, 2], "arrays": [[1, 0, 0, 1], [0, 0]]})")},
      {"OutputNamesNoLayer",
       std::string(R"({"outputs": [5], "layers": [)") + kIdentityDense2 + "]}"},
      // A conv2d layer after a valid one: a load that fails late.
      {"Broken", Model("", std::string(kIdentityDense2) + R"(, {"type": 2, "params": [1]})")},
      // Layer 0: the input (1, 2); layer 1: the constant (10, 20, 30); layer 2
      // takes (0, 1) and passes its 5 values through.
      {"ConcatenatedInputs", R"({"outputs": [2, 0], "layers": [
      {"type": 3, "inputs": [-1], "params": [2, 2], "arrays": [[1, 0, 0, 1], [0, 0]]},
      {"type": 3, "inputs": [0], "params": [2, 3], "arrays": [[0, 0, 0, 0, 0, 0], [10, 20, 30]]},
      {"type": 3, "inputs": [0, 1], "params": [5, 5],
       "arrays": [[1,0,0,0,0, 0,1,0,0,0, 0,0,1,0,0, 0,0,0,1,0, 0,0,0,0,1], [0, 0, 0, 0, 0]]}]})"},
      // K = 3, Cin = 2, one output, unit weights: the sum of the last three frames.
      {"CausalConvolution", R"({"outputs": [0], "layers": [
      {"type": 1, "params": [2, 1, 3, 1, 0], "arrays": [[1, 1, 1, 1, 1, 1], [0]]}]})"},
      {"LayerWithoutInputs",
       R"({"outputs": [0], "layers": [{"type": 3, "inputs": [], "params": [2, 2],
            "arrays": [[1, 0, 0, 1], [0, 0]]}]})"},
      // A conv1d -> GRU -> linear chain.
      {"ConvGruLinearChain", R"({"outputs": [2], "layers": [
      {"type": 1, "activations": [3], "params": [2, 3, 2, 1, 0],
       "arrays": [[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2], [0, 0.1, 0.2]]},
      {"type": 6, "inputs": [0], "activations": [2], "params": [3, 2, 1],
       "arrays": [[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6,
                   0.1, 0.2, 0.3, 0.4, 0.5, 0.6],
                  [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6],
                  [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]]},
      {"type": 3, "inputs": [1, -1], "activations": [1], "params": [2, 1],
       "arrays": [[1, 1], [0]]}]})"},
      // A GRU with reset after, W and U zero: kGruResetAfterBiases decide it.
      {"GruResetAfter", GruResetAfter()},
  };
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& ZorvelTestModels() {
  // The table is built on the first call and never freed, so no destructor runs at exit. The
  // function-local static makes that initialization happen once, even across threads.
  static const auto* models = new std::vector<std::pair<std::string, std::string>>(MakeModels());
  return *models;
}

std::string ZorvelModelsDescription(
    const std::vector<std::pair<std::string, std::string>>& models) {
  std::string description = "{\"models\": [";
  for (size_t i = 0; i < models.size(); ++i) {
    const std::string& model_json = models[i].second;
    // "{fields}" becomes "{"path": ..., fields}".
    const std::string fields = model_json.substr(model_json.find('{') + 1);
    // This is true only when the first non-space character is '}', an empty object; then no comma
    // follows the path. Example: Valid's JSON becomes {"path": "Valid.zorvel", "outputs": [0],
    // ...}.
    const bool no_fields = fields.find_first_not_of(" ") == fields.find('}');
    description += std::string(i ? ", " : "") + "{\"path\": \"" + models[i].first + ".zorvel\"" +
                   (no_fields ? "" : ", ") + fields;
  }
  return description + "]}";
}

}  // namespace tamrel::zorvel::test
