// Linear prediction helpers shared by the pitch analysis and the VAD
// feature extractor, in double precision.
#ifndef SRC_VAD_RUVO_LPC_H_
#define SRC_VAD_RUVO_LPC_H_

#include <stddef.h>

// r[k] = Σ_{i=0}^{n−1−k} x[i]·x[i + k] for k = 0 … order (order < n).
void RuvoLpc_AutoCorr(double* r, const double* x, size_t n, size_t order);

// Solves for the prediction polynomial a[0 … order] (a[0] = 1) and the
// reflection coefficients k[0 … order − 1] from r[0 … order] by the
// Levinson-Durbin recursion; returns the prediction error. With r[0] below
// 1e-10 every coefficient is 0 and so is the result.
double RuvoLpc_LevinsonDurbin(double* a, double* k, const double* r, size_t order);

#endif  // SRC_VAD_RUVO_LPC_H_
