// A pole-zero (IIR) filter of 16-bit input with float output, orders up to
// 24, normalised by den[0], its history carried across calls of any length.
//
// One thread; Filter allocates nothing. NULL is ignored by Free.
#ifndef SRC_VAD_RUVO_POLE_ZERO_FILTER_H_
#define SRC_VAD_RUVO_POLE_ZERO_FILTER_H_

#include <stddef.h>
#include <stdint.h>

typedef struct RuvoPoleZeroFilter RuvoPoleZeroFilter;

#define RUVO_POLE_ZERO_MAX_ORDER 24

// num[0 … num_order] over den[0 … den_order], both divided by den[0]. NULL
// for an order above 24, den[0] = 0, a NULL num (or den) or no memory.
RuvoPoleZeroFilter* RuvoPoleZeroFilter_Create(const float* num, size_t num_order, const float* den,
                                              size_t den_order);

void RuvoPoleZeroFilter_Free(RuvoPoleZeroFilter* filter);

// Filters n samples in single precision. Returns 0, or -1 for a NULL filter,
// in or out.
int RuvoPoleZeroFilter_Filter(RuvoPoleZeroFilter* filter, const int16_t* in, size_t n, float* out);

// The normalised coefficients, for checks: num_order + 1 and den_order + 1
// values.
void RuvoPoleZeroFilter_GetCoefficients(const RuvoPoleZeroFilter* filter, float* num, float* den);

#endif  // SRC_VAD_RUVO_POLE_ZERO_FILTER_H_
