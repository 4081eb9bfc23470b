/*
 * Builds Zorvel model layers as the test writer's JSON text for the percepnet filter's tests.
 * Layer helpers compose PercepnetLayer strings joined by commas. PercepnetModelsDescription wraps
 * named layer lists into the writer's description and takes each list's last two layers as the
 * outputs. WriteZorvelModels then writes them to disk, through WritePercepnetTestModel or the
 * model maker.
 */
#include "testing/zorvel/percepnet_test_models.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "testing/zorvel/zorvel_test_support.h"

namespace tamrel::test {
namespace {

// Every zero dense layer reads all 70 features, and the band models give one value per band.
constexpr int kPercepnetModelInputs = 70;
constexpr int kPercepnetModelBands = 34;

std::string PercepnetJsonList(const std::vector<float>& values) {
  std::string out = "[";
  char number[32];
  for (size_t i = 0; i < values.size(); ++i) {
    // %.9g keeps nine significant digits, enough for a float to read back as the same value. Each
    // value after the first gets a ", " prefix.
    snprintf(number, sizeof(number), "%s%.9g", i ? ", " : "", static_cast<double>(values[i]));
    out += number;
  }
  return out + "]";
}

std::vector<float> PercepnetRandomValues(std::mt19937* random, size_t count, float scale) {
  // Values are uniform in [-scale, scale). The shared generator makes each call continue one
  // seeded sequence.
  std::uniform_real_distribution<float> uniform(-scale, scale);
  std::vector<float> values(count);
  for (float& v : values)
    v = uniform(*random);
  return values;
}

// A layer of the writer's JSON: type, input positions, activations,
// parameters and arrays.
std::string PercepnetLayer(int type, int input, const std::string& activations,
                           const std::string& params,
                           const std::vector<std::vector<float>>& arrays) {
  std::string out = "{\"type\": " + std::to_string(type) + ", \"inputs\": [" +
                    std::to_string(input) + "], \"activations\": [" + activations +
                    "], \"params\": [" + params + "], \"arrays\": [";
  for (size_t i = 0; i < arrays.size(); ++i)
    out += (i ? ", " : "") + PercepnetJsonList(arrays[i]);
  return out + "]}";
}

std::string PercepnetZeroDense(int input, const std::vector<float>& bias) {
  // Layer type 3 with params "70, N" for N biases has 70*N zero weights, so its output is the bias
  // whatever the features are. Example: 34 biases need 2380 zeros.
  return PercepnetLayer(3, input, "", std::to_string(kPercepnetModelInputs) + ", " +
                                          std::to_string(bias.size()),
                        {std::vector<float>(kPercepnetModelInputs * bias.size(), 0.0f), bias});
}

}  // namespace

std::string PercepnetBiasLayers(const std::vector<float>& gains,
                                const std::vector<float>& strengths) {
  return PercepnetZeroDense(-1, gains) + ", " + PercepnetZeroDense(-1, strengths);
}

std::string PercepnetConstantLayers(float gain, float strength) {
  return PercepnetBiasLayers(std::vector<float>(kPercepnetModelBands, gain),
                             std::vector<float>(kPercepnetModelBands, strength));
}

std::string PercepnetGruLayers() {
  const int h = kPercepnetModelBands;
  // Biases z, r, n of the input part, then of the recurrent part.
  std::vector<float> bias(6 * h, 0.0f);
  // Only the third block is 1, the input part's n bias; the other five blocks stay zero.
  std::fill(bias.begin() + 2 * h, bias.begin() + 3 * h, 1.0f);
  const std::string gru = PercepnetLayer(
      6, -1, "2", std::to_string(kPercepnetModelInputs) + ", " + std::to_string(h) + ", 1",
      {std::vector<float>(kPercepnetModelInputs * 3 * h, 0.0f),
       std::vector<float>(h * 3 * h, 0.0f), bias});
  // The second output is a zero dense layer of 34 zeros, so the strengths are zero.
  return gru + ", " + PercepnetZeroDense(-1, std::vector<float>(h, 0.0f));
}

std::string PercepnetLimitsLayers() {
  // A fixed seed makes the weights the same in every run.
  std::mt19937 random(70);
  const int wide = 256, window = 6;
  const auto values = [&](size_t count, float scale) {
    return PercepnetRandomValues(&random, count, scale);
  };
  const std::string dense_in =
      PercepnetLayer(3, -1, "3", "70, 256", {values(70 * wide, 0.1f), values(wide, 0.05f)});
  const std::string conv = PercepnetLayer(
      1, 0, "3", "256, 256, 6, 1, 0", {values(window * wide * wide, 0.02f), values(wide, 0.05f)});
  const std::string gru = PercepnetLayer(
      6, 1, "2", "256, 256, 1",
      {values(wide * 3 * wide, 0.05f), values(wide * 3 * wide, 0.05f), values(6 * wide, 0.05f)});
  const auto head = [&] {
    return PercepnetLayer(3, 2, "1", "256, 34", {values(wide * 34, 0.1f), values(34, 0.1f)});
  };
  // The first head is built in its own statement because the evaluation order of the + operands is
  // unspecified. Calling head() twice in one expression could swap which head gets which weights.
  const std::string gains = head();
  return dense_in + ", " + conv + ", " + gru + ", " + gains + ", " + head();
}

std::string PercepnetModelsDescription(
    const std::vector<std::pair<std::string, std::string>>& models,
    const base::FilePath& folder) {
  std::string description = "{\"models\": [";
  for (size_t i = 0; i < models.size(); ++i) {
    const auto& [name, layers] = models[i];
    // With no folder, the path is the bare name, relative to the folder the writer runs in.
    const std::string path = folder.empty() ? name : folder.Append(name).value();
    // Outputs: the last two layers.
    int layer_count = 0;
    int depth = 0;
    for (char c : layers) {
      if (c == '{' && depth++ == 0)
        ++layer_count;
      if (c == '}')
        --depth;
    }
    const std::string outputs =
        std::to_string(layer_count - 2) + ", " + std::to_string(layer_count - 1);
    description += std::string(i ? ", " : "") + "{\"path\": \"" + path +
                   "\", \"outputs\": [" + outputs + "], \"layers\": [" + layers + "]}";
  }
  return description + "]}";
}

std::string WritePercepnetTestModel(const base::FilePath& folder, const std::string& name,
                                    const std::string& layers) {
  return WriteZorvelModels(PercepnetModelsDescription({{name, layers}}, folder), folder)
             ? folder.Append(name).value()
             : std::string();
}

std::vector<float> PercepnetBandValues(float first, float step) {
  // Example: bands0's gains start at 0.35 with a step of 0.015 and reach 0.845 at band 33.
  std::vector<float> values(kPercepnetModelBands);
  for (int b = 0; b < kPercepnetModelBands; ++b)
    values[b] = first + step * b;
  return values;
}

std::vector<std::pair<std::string, std::string>> PercepnetMadeModels() {
  std::vector<std::pair<std::string, std::string>> models = {
      {"unit.zorvel", PercepnetConstantLayers(1.0f, 0.0f)},
      {"zero.zorvel", PercepnetConstantLayers(0.0f, 0.0f)},
      {"gru1.zorvel", PercepnetGruLayers()},
      {"gru2.zorvel", PercepnetGruLayers()},
      {"short.zorvel",
       PercepnetBiasLayers(std::vector<float>(20, 0.5f), std::vector<float>(20, 0.5f))},
  };
  for (size_t i = 0; i < std::size(kPercepnetBandsModels); ++i) {
    const PercepnetBandsModel& m = kPercepnetBandsModels[i];
    models.push_back({"bands" + std::to_string(i) + ".zorvel",
                      PercepnetBiasLayers(PercepnetBandValues(m.gain, m.gain_step),
                                          PercepnetBandValues(m.strength, m.strength_step))});
  }
  return models;
}

}  // namespace tamrel::test
