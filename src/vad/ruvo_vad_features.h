// VAD feature extraction: for each 30 ms block of 16 kHz speech, three
// features per 10 ms subframe: the log pitch gain and the pitch in Hz (from
// the pitch analysis) and the frequency of the first peak of the LPC
// spectral envelope. The block is high-passed first and declared silent when
// any subframe's RMS is below 5.0; then nothing is computed.
//
// One thread; Extract allocates nothing. NULL is ignored by Free and Reset.
#ifndef SRC_VAD_RUVO_VAD_FEATURES_H_
#define SRC_VAD_RUVO_VAD_FEATURES_H_

#include <stddef.h>
#include <stdint.h>

typedef struct RuvoVadFeatures RuvoVadFeatures;

// Subframes per block and samples per subframe: 3 of 160 at 16 kHz.
#define RUVO_VAD_FEATURES_SUBFRAMES 3
#define RUVO_VAD_FEATURES_SUBFRAME 160

// An extractor, or NULL when memory can't be had or the arguments are not
// 16000, 160 and 3 (the only layout the analysis supports).
RuvoVadFeatures* RuvoVadFeatures_Create(int rate, int subframe_length, int subframes);

void RuvoVadFeatures_Free(RuvoVadFeatures* features);

// Forgets the history, the pitch states and the previous pitch; the
// high-pass filter keeps its memory.
void RuvoVadFeatures_Reset(RuvoVadFeatures* features);

// Analyses one block of 480 samples (`length` is not used). Returns 1 when
// the block is silent (nothing written), 0 when three values of each feature
// are written; -1 for a NULL argument.
int RuvoVadFeatures_Extract(RuvoVadFeatures* features, const int16_t* block, int length,
                            double* log_pitch_gain, double* pitch_lag_hz, double* spectral_peak_hz);

// The frequency of the first peak of 1 / |A|^2 for the LPC polynomial
// a[0 … 16], in Hz at 16 kHz: the parabola through the inverses around the
// first local minimum of |A|^2 over a 512-point DFT; 8000 when the first
// rise comes only at the Nyquist bin, 0 without one. `work` and `table`
// are the DFT's (see RuvoVadRdft).
double RuvoVadFeatures_SpectralPeakHz(const double* a, size_t* work, float* table);

#endif  // SRC_VAD_RUVO_VAD_FEATURES_H_
