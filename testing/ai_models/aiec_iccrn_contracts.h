// Contracts of the ICCRN echo-cancellation models at 32 kHz: inputs I0 to
// I5 (1 x 512) at blobs 0 to 5 and the carried states from blob 6 on.
//
// Traced contracts, for the filters' tests: the state fed to blob n comes
// back as state + n, so after k frames it reads k·n; the outputs are
// scripted (SetScriptedOutput, zeros without a script) and the first one
// taps every input and state; every output is order-logged.
//
// Pass-through contracts, for benchmarks: states come back unchanged; the
// 140m mask is 1.0 and its addends 0; the 80m output is 1.0.
#ifndef TESTING_AI_MODELS_AIEC_ICCRN_CONTRACTS_H_
#define TESTING_AI_MODELS_AIEC_ICCRN_CONTRACTS_H_

#include "testing/ai_models/aiec_contracts.h"
#include "testing/ai_models/model_kit.h"

namespace tamrel::test {

// The 140m model (model file ids 37 and 43): states at blobs 6 to 40; the
// mask at 1386, the imaginary addend at 1388, the real addend at 1389.
ModelContract Aiec140mContract(AiecContractMode mode);
// The 80m models (model file ids 24 and 26): states at blobs 6 to 8 (32 x 64,
// refreshed from 554, 553, 552); the gains at 551.
ModelContract Aiec80mContract(AiecContractMode mode);

}  // namespace tamrel::test

#endif  // TESTING_AI_MODELS_AIEC_ICCRN_CONTRACTS_H_
