// Contract models of the DF2 meeting noise suppressor for the test-model
// kit: inputs 0 (32 x 3 band features), 1 (400 x 3 complex features), 2-4
// (three 192 x 1 recurrent states) and 5 (the 200 x 2 x 32 carried state);
// outputs 79 (32 band gains), 99 (1200 deep-filter coefficients, bin-major:
// per bin three frames of (re, im)), 92 (the next carried state) and 45, 56,
// 85 (the next recurrent states).
#ifndef TESTING_AI_MODELS_DF2_MEETING_CONTRACT_H_
#define TESTING_AI_MODELS_DF2_MEETING_CONTRACT_H_

#include <vector>

#include "testing/ai_models/model_kit.h"

namespace tamrel::test {

// Coefficients that pass the middle frame of every bin: (1, 0) for frame 1,
// 0 for frames 0 and 2.
std::vector<float> Df2MeetingIdentityCoefficients();

// Band gains of `mask`, the coefficients `coefficients` (empty: the
// identity), every state passed through unchanged.
ModelContract Df2MeetingContract(float mask = 1.f, std::vector<float> coefficients = {});

// The contract's output at `blob`, for a test to change; null when absent.
ModelKitOutput* FindModelKitOutput(ModelContract* contract, int blob);

}  // namespace tamrel::test

#endif  // TESTING_AI_MODELS_DF2_MEETING_CONTRACT_H_
