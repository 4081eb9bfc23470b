/*
 * Supplies the 257-bin base class with the HiFi model's three-stage network and gain shaping.
 * RunNetwork hands back the network's mask and raw score unchanged, GainFactor shapes the masked
 * ratio, and FillHighBins writes one mean gain above bin 256. The session hooks only forward to
 * the network.
 */
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"

#include <math.h>

namespace {

// Blobs and shapes of the model's graph.
const AiecThreeStageLayout kLayout95mAmdf = {
    kAiec257Bins,
    {{1, 17, {65, 4, 4}}, {2, 25, {33, 4, 32}}, {3, 33, {17, 4, 64}}, {4, 42, {9, 4, 96}}},
    {21, 29, 37, 45, 58},
    61,
    61,
    62,
    63,
    64,
    {{6, 77, {9, 4, 192}}, {7, 85, {9, 4, 192}}, {8, 93, {17, 4, 128}}, {9, 101, {33, 4, 64}}},
    4,
    107,
    kAiec257MaskValues,
    72,
};

}  // namespace

void* AiecFilter95mAmdf::Create(RuvoNnEngineFactory engine_factory) {
  return CreateAiecFilter<AiecFilter95mAmdf>(engine_factory);
}

AiecFilter95mAmdf::AiecFilter95mAmdf(RuvoNnEngineFactory engine_factory)
    : AiecFilter257Bins("Large-HiFi", engine_factory), network_(kLayout95mAmdf) {}

AiecFilter95mAmdf::~AiecFilter95mAmdf() = default;

void AiecFilter95mAmdf::ReleaseSessions() {
  network_.ReleaseSessions();
}

bool AiecFilter95mAmdf::MakeTensors(tamrel::InferenceImpl* engine) {
  return network_.MakeTensors(engine);
}

void AiecFilter95mAmdf::ResetTensors() {
  network_.ResetTensors();
}

bool AiecFilter95mAmdf::RunNetwork(const float* const features[kAiecFeatureRows],
                                   const float** mask, float* score) {
  if (!network_.Run(engine(), features))
    return false;
  *mask = network_.mask();
  *score = network_.raw_score();
  return true;
}

float AiecFilter95mAmdf::GainFactor(float ratio, float /*raw_score*/) const {
  // ratio^((ratio-1)²+1) / ratio equals ratio^((ratio-1)²): 0.5 gives 0.5^0.25 ≈ 0.841, and 1
  // gives 1.
  const float shaped = powf(ratio, (ratio - 1.0f) * (ratio - 1.0f) + 1.0f) / ratio;
  if (shaped > 1.0f)
    return 1.0f;
  return shaped < 1e-10f ? 1e-10f : shaped;
}

void AiecFilter95mAmdf::FillHighBins(int bins, float mean, float /*raw_score*/, float* gains) {
  // The loop runs only when bins exceeds 257; every higher bin gets the mean passed in by the base
  // class.
  for (int k = kAiec257Bins; k < bins; ++k)
    gains[k] = mean;
}
