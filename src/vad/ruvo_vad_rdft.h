// Real DFT of a power-of-two size in single precision, in Ooura's layout:
// forward (direction 1) turns n samples into a[0] = bin 0, a[1] = bin n/2
// (real) and a[2k], a[2k + 1] = real part and sine-sign imaginary part
// (sum of x[j] sin(2 pi j k / n)) of bin k, 0 < k < n/2. The inverse
// (direction -1) takes that layout back to n/2 times the samples.
//
// `work` (n/2 + 2 entries at most; 2 are used) and `table` (n/2 floats)
// belong to the caller and hold the cosine table, built on the first call
// of a size: zeroed work means not built. Reentrant for distinct tables;
// nothing is allocated.
#ifndef SRC_VAD_RUVO_VAD_RDFT_H_
#define SRC_VAD_RUVO_VAD_RDFT_H_

#include <stddef.h>

// Does nothing unless n is a power of two of at least 4.
void RuvoVadRdft(size_t n, int direction, float* a, size_t* work, float* table);

// The forward transform of samples of which only the first `leading` may
// be nonzero (the rest must be zero), for n up to kRuvoVadRdftMaxSize: the
// values of RuvoVadRdft (up to the sign of a zero) without the butterflies
// that only add zeros.
constexpr size_t kRuvoVadRdftMaxSize = 1024;
void RuvoVadRdft_ForwardLeading(size_t n, float* a, size_t leading, size_t* work, float* table);

#endif  // SRC_VAD_RUVO_VAD_RDFT_H_
