/*
 * Runs the large 32 kHz echo-cancellation model. The base class builds four rows of compressed
 * features over 513 bins, and the three-stage network runs on them. Its mask becomes a gain per
 * bin, and its score is scaled and limited. The session hooks only forward to the network, so its
 * tensors are made, reset and released along with the base class's engine.
 */
#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"

#include <math.h>

#include <algorithm>

namespace {

// Bin count of a 1024-point real transform: 1024 / 2 + 1.
constexpr int kBins = 513;

// Blobs and shapes of the model's graph.
const AiecThreeStageLayout kLayout105m = {
    kBins,
    {{2, 18, {65, 4, 4}}, {3, 26, {33, 4, 32}}, {4, 34, {17, 4, 64}}, {5, 43, {9, 4, 96}}},
    {22, 30, 38, 46, 59},
    62,
    62,
    63,
    64,
    65,
    {{1, 77, {96, 1, 0}},
     {7, 86, {9, 4, 192}},
     {8, 94, {9, 4, 192}},
     {9, 102, {17, 4, 128}},
     {10, 110, {33, 4, 64}}},
    5,
    118,
    kBins,
    81,
};

float MappedScore(float raw) {
  const float scaled = 10.0f * raw;
  if (scaled > 1.0f)
    return 1.0f;
  return scaled >= 0.0f ? scaled : 0.0f;  // negative or not a number: 0
}

}  // namespace

void* AiecFilter105mMdf::Create(RuvoNnEngineFactory engine_factory) {
  return CreateAiecFilter<AiecFilter105mMdf>(engine_factory);
}

AiecFilter105mMdf::AiecFilter105mMdf(RuvoNnEngineFactory engine_factory)
    : AiecFilterBase(1024, kBins, "Large-KTV-32K", engine_factory), network_(kLayout105m) {}

AiecFilter105mMdf::~AiecFilter105mMdf() = default;

int AiecFilter105mMdf::Process(const RuvoSplitComplex* near_end,
                               const RuvoSplitComplex* far_end,
                               const RuvoSplitComplex* linear_out,
                               const RuvoSplitComplex* echo_estimate, int bins, float* gains,
                               float* score) {
  // Bins from `bins` up keep the feature 0.
  const int count = std::clamp(bins, 0, kBins);
  // Zero-initialised so that bins at and above count keep feature 0, even though the network
  // always reads all 513 columns.
  float features[kAiecFeatureRows][kBins] = {};
  const float* rows[kAiecFeatureRows];
  int result = kAiecFilterDone;
  // A false return ends the frame with whatever result StartProcess stored, and the network is not
  // run.
  if (!StartProcess(near_end, far_end, linear_out, echo_estimate, count, kBins, &features[0][0],
                    rows, gains, score, &result)) {
    return result;
  }
  if (!network_.Run(engine(), rows))
    return InferenceFailed();

  *score = MappedScore(network_.raw_score());
  const float* mask = network_.mask();
  // Only bins below count are rewritten; higher gains keep the value StartProcess left in them.
  for (int k = 0; k < count; ++k) {
    const float re = linear_out->re[k];
    const float im = linear_out->im[k];
    const float power = re * re + im * im;
    const float masked = mask[k] * mask[k] * power;
    // The gain is sqrt(min(m²P, P) / P), that is |mask| capped at 1: mask 0.5 gives 0.5, mask -0.5
    // gives 0.5, and mask 2 gives 1. The 1e-10 makes a silent bin give 0 instead of dividing by
    // zero.
    gains[k] = sqrtf(fminf(masked, power) / (power + 1e-10f));
  }
  return kAiecFilterDone;
}

void AiecFilter105mMdf::ReleaseSessions() {
  network_.ReleaseSessions();
}

bool AiecFilter105mMdf::MakeTensors(tamrel::InferenceImpl* engine) {
  return network_.MakeTensors(engine);
}

void AiecFilter105mMdf::ResetTensors() {
  network_.ResetTensors();
}
