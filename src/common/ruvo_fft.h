// The mixed-radix FFT engine behind the real FFT frame object: the discrete
// Fourier transform of N single-precision values and its inverse, neither
// scaled (backward(forward(x)) = N·x), with radix 4, 2, 3 and 5 passes run
// on four lanes at once (SSE on x86-64, NEON on arm64, a portable form
// elsewhere; on x86-64 with AVX2, eight, with the same bits).
//
// Real kind: N a positive multiple of 32 whose quarter N/4 has no prime
// factor other than 2, 3 and 5. The ordered forward output is
// [Re X[0], Re X[N/2], Re X[1], Im X[1], …, Re X[N/2 − 1], Im X[N/2 − 1]],
// X[k] = Σ x[n]·e^(−2πi·k·n/N); the backward transform reads that order.
// Complex kind: N a positive multiple of 16 with the same rule on N/4, input
// and output interleaved (re, im) in natural order.
//
// A setup is read-only after creation: threads may share it. Transforms
// allocate nothing; they use a work area of N floats (2N for the complex
// kind) on the caller's stack when none is given. Input and output may be the
// same array, and need no particular alignment.
#ifndef SRC_COMMON_RUVO_FFT_H_
#define SRC_COMMON_RUVO_FFT_H_

typedef struct RuvoFftSetup RuvoFftSetup;

enum RuvoFftKind { RUVO_FFT_REAL = 0, RUVO_FFT_COMPLEX = 1 };
enum RuvoFftDirection { RUVO_FFT_FORWARD = 0, RUVO_FFT_BACKWARD = 1 };

// A setup for size N of `kind`, or NULL for a size outside the kind's rule
// or when memory can't be had.
RuvoFftSetup* RuvoFft_NewSetup(int size, int kind);

// NULL is ignored.
void RuvoFft_DestroySetup(RuvoFftSetup* setup);

// One transform in `direction`. `work`, when given, holds N floats (2N for
// the complex kind).
void RuvoFft_TransformOrdered(const RuvoFftSetup* setup, const float* input, float* output,
                              float* work, int direction);

// The real kind's forward transform into split arrays of N/2 + 1 values:
// re[k] + i·im[k] = scale·X[k] for 0 < k ≤ N/2 (each the ordered output's
// value times scale), re[0] = X[0] unscaled, im[0] = im[N/2] = 0. `work`,
// when given, holds 2N floats; re and im may overlap the input, not each
// other or the work area.
void RuvoFft_ForwardSplit(const RuvoFftSetup* setup, const float* input, float* re, float* im,
                          float scale, float* work);

#endif  // SRC_COMMON_RUVO_FFT_H_
