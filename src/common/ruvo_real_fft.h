// The real FFT frame object: one frame of N real samples to its half
// spectrum of N/2 + 1 bins and back, with an optional analysis and synthesis
// window, for every frequency-domain module of the library, the neural
// filters' spectral layers and the offline synthesiser. Its layout, scaling
// and windows are a contract those callers rely on:
//
//   forward  re[k] + i·im[k] = (1/N)·Σ w[n]·x[n]·e^(−2πi·k·n/N), with
//            im[0] = im[N/2] = 0;
//   inverse  y[n] = w[n]·(re[0] + (−1)^n·re[N/2]
//                   + 2·Σ_{k=1}^{N/2−1} (re[k]·cos(2πkn/N) − im[k]·sin(2πkn/N))),
//            unscaled; im[0] and im[N/2] are ignored.
//
// Forward then inverse gives w²·x. The window, for L = N − window_offset:
// all ones with the window off; the symmetric Hann window over the frame
// when L > N/2; otherwise a flat-top square-root Hann window rising over the
// first L samples and falling over the last L, whose squares overlap-add to
// one at a hop of window_offset (window_offset = N/2: the periodic
// square-root Hann window).
//
// An object is used by one thread at a time (the transforms write its
// buffers); transforms allocate nothing, do not check their arguments, and
// always work on N samples and N/2 + 1 bins whatever lengths the records
// carry. Input need not be aligned; an aligned input with the window off is
// transformed in place of the copy.
#ifndef SRC_COMMON_RUVO_REAL_FFT_H_
#define SRC_COMMON_RUVO_REAL_FFT_H_

#include <stdint.h>

#include "src/common/ruvo_fft.h"
#include "src/common/ruvo_vector_math.h"

typedef struct RuvoRealFft {
  int32_t size;
  int32_t bins;
  // N weights, 32-byte aligned.
  RuvoFloatVector window;
  RuvoFftSetup* setup;
  // N floats, 32-byte aligned: the windowed or aligned copy of a frame.
  RuvoFloatVector scratch;
  // N + 2 floats, 32-byte aligned: the inverse transform's packed spectrum
  // [Re X0, Re X(N/2), Re X1, Im X1, …].
  RuvoFloatVector spectrum;
  uint8_t use_window;
} RuvoRealFft;

// Owned, zeroed, 32-byte aligned arrays of `length` floats for a record:
// 1 on success; on failure 0, with nothing left allocated and the arrays
// NULL. Release frees the arrays of an owned record (NULL records are
// ignored) and leaves it empty.
int RuvoFloatVector_Alloc(RuvoFloatVector* vector, int64_t length);
void RuvoFloatVector_Release(RuvoFloatVector* vector);
int RuvoSplitComplex_Alloc(RuvoSplitComplex* spectrum, int64_t length);
void RuvoSplitComplex_Release(RuvoSplitComplex* spectrum);

// A transform of `size` points, or NULL when size is not a positive multiple
// of 32 whose quarter factors into 2, 3 and 5, when window_offset is outside
// 0 … size, or when memory can't be had. use_window non-zero turns the
// window on.
RuvoRealFft* RuvoRealFft_Create(int size, int window_offset, int use_window);

// Frees the owned buffers, the engine setup and the object; NULL is ignored.
void RuvoRealFft_Free(RuvoRealFft* fft);

// N samples of in->data to N/2 + 1 bins of out; `in` is not changed.
void RuvoRealFft_ForwardSplit(RuvoRealFft* fft, const RuvoFloatVector* in, RuvoSplitComplex* out);

// N/2 + 1 bins of `in` to N samples of out->data.
void RuvoRealFft_InverseSplit(RuvoRealFft* fft, const RuvoSplitComplex* in, RuvoFloatVector* out);

// The split forms on plain arrays; time_length is carried, not used.
void RuvoRealFft_Forward(RuvoRealFft* fft, const float* time_in, float* re_out, float* im_out,
                         int time_length);
void RuvoRealFft_Inverse(RuvoRealFft* fft, const float* re_in, const float* im_in,
                         float* time_out, int time_length);

#endif  // SRC_COMMON_RUVO_REAL_FFT_H_
