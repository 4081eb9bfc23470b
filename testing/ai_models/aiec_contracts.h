// Contracts of the AI echo-cancellation models, with every blob where the
// filters expect it.
//
// Traced contracts, for the filters' tests: carried states come back as
// state + 1 (so after n frames a state reads n); the mask and the score are
// scripted outputs (SetScriptedOutput, zeros without a script); every
// output a stage extracts is order-logged (ModelKitComputeOrder). In the
// three-stage contracts the skip tensors are the first-stage states + 1 (the
// last skip a copy of the features), the bottleneck is the constant
// 1000·(band + 1) + j at value j of band channel band, and it taps the
// features once per computation; a band step's output and new state are
// both its input joined with its state (96 + 128 values, of which the filter
// keeps 128); the mask taps the collector, the five skips and the first
// last-stage state.
// The one-pass contract's mask taps the features and its first and last
// state.
//
// Pass-through contracts, for benchmarks: states come back unchanged, the
// mask is all 1.0 and the score 0.95.
#ifndef TESTING_AI_MODELS_AIEC_CONTRACTS_H_
#define TESTING_AI_MODELS_AIEC_CONTRACTS_H_

#include "testing/ai_models/model_kit.h"

namespace tamrel::test {

enum class AiecContractMode { kTraced, kPassThrough };

// The 513-bin three-stage model (model file id 14). Band steps at blobs 62
// (input), 63 (state), 64 (output) and 65 (new state); mask 118, score 81.
ModelContract Aiec105mContract(AiecContractMode mode);
// The 257-bin three-stage model (model file id 10). Band steps at blobs 61,
// 62, 63 and 64; mask 107 (257 real parts, then 257 imaginary), score 72.
ModelContract Aiec95mAmdfContract(AiecContractMode mode);
// The 257-bin one-pass model (model file id 13): inputs 0-17, mask 196
// (514 values), score 197.
ModelContract Aiec95mMdfContract(AiecContractMode mode);

// The contract without the output at `blob` (its index becomes an unfed
// filler, so extracting it fails).
ModelContract WithoutOutput(ModelContract contract, int blob);

}  // namespace tamrel::test

#endif  // TESTING_AI_MODELS_AIEC_CONTRACTS_H_
