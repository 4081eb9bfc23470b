// The engine of ruvo_fft.h built with its portable four-lane form, for tests
// that check it against the vector form on every machine.
#ifndef SRC_COMMON_RUVO_FFT_SCALAR_FORM_H_
#define SRC_COMMON_RUVO_FFT_SCALAR_FORM_H_

#include "src/common/ruvo_fft.h"

RuvoFftSetup* RuvoFft_NewSetupScalarForm(int size, int kind);
void RuvoFft_DestroySetupScalarForm(RuvoFftSetup* setup);
void RuvoFft_TransformOrderedScalarForm(const RuvoFftSetup* setup, const float* input,
                                        float* output, float* work, int direction);
void RuvoFft_ForwardSplitScalarForm(const RuvoFftSetup* setup, const float* input, float* re,
                                    float* im, float scale, float* work);

#endif  // SRC_COMMON_RUVO_FFT_SCALAR_FORM_H_
