// The two-band quadrature-mirror filter bank in 32-bit fixed point: the
// even and odd samples of a frame each pass a cascade of three first-order
// allpass sections, and their sum and difference are the low (0 … fs/4)
// and high (fs/4 … fs/2) bands at half the rate. Synthesis undoes it.
// The arithmetic is the published bank's, bit for bit.
//
// States carry across frames (6 int32 each, zeroed by the caller); analysis
// and synthesis keep their own. Reentrant.
#ifndef SRC_COMMON_RUVO_QMF_H_
#define SRC_COMMON_RUVO_QMF_H_

#include <stdint.h>

// The longest band the functions take (scratch arrays on the stack).
#define RUVO_QMF_MAX_BAND_LENGTH 320

// Splits `length` samples (even; length / 2 at most 320, else nothing is
// written) into length / 2 low and high samples.
void RuvoQmf_Analysis(const int16_t* in, int length, int16_t* low, int16_t* high, int32_t* state1,
                      int32_t* state2);

// Merges band_length (at most 320, else nothing is written) low and high
// samples into 2·band_length output samples.
void RuvoQmf_Synthesis(const int16_t* low, const int16_t* high, int band_length, int16_t* out,
                       int32_t* state1, int32_t* state2);

// Three allpass sections in series, section k: y[n] = x[n − 1] + c_k·(x[n] −
// y[n − 1]) with c_k in units of 1/65536, a saturated difference and the
// split 32-bit product; (state[2k], state[2k + 1]) hold the section's last
// input and output. `data` is overwritten; the result is in `out`.
void RuvoQmf_AllPass(int32_t* data, int length, int32_t* out, const uint16_t coefficients[3],
                     int32_t* state);

// For tests: the product c·d as the bank forms it,
// (d >> 16)·c + (((d & 0xFFFF)·c) >> 16).
int32_t RuvoQmf_ScaledProduct(uint16_t c, int32_t d);

#endif  // SRC_COMMON_RUVO_QMF_H_
