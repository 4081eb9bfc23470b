/*
 * Builds a real FFT frame object on an engine setup. Create validates the size and offset,
 * allocates three aligned buffers and fills the window once. Forward multiplies the frame by the
 * window into scratch (or only realigns it there) and runs the engine's split forward transform at
 * scale 1/N. Inverse packs the split spectrum into the engine's interleaved order, runs the
 * ordered backward transform and windows the result. Both transforms write the same scratch
 * buffer, so one object serves one caller at a time.
 */
#include "src/common/ruvo_real_fft.h"

#include <math.h>

#include "src/common/ruvo_memory.h"

namespace {

bool RuvoRealFftAligned(const void* p) {
  // RUVO_MEMORY_ALIGNMENT decides whether the engine may read or write a caller's array directly.
  return reinterpret_cast<uintptr_t>(p) % RUVO_MEMORY_ALIGNMENT == 0;
}

// Weights computed in double, stored as float.
void RuvoRealFftFillWindow(float* w, int n, int window_offset, bool use_window) {
  // rise is the length of each slope. Example n = 512, offset 320: rise 192 is not above 256, so
  // the weights rise over 0…191, are one over 192…319 and fall over 320…511. Offset 0 gives rise
  // 512 and the Hann branch; offset n gives rise 0, and the slope loops run no iterations.
  const int rise = n - window_offset;
  if (!use_window) {
    for (int i = 0; i < n; ++i)
      w[i] = 1.0f;
  } else if (rise > n / 2) {
    for (int i = 0; i < n; ++i)
      w[i] = static_cast<float>(0.5 - 0.5 * cos(2.0 * M_PI * i / (n - 1)));
  } else {
    for (int i = 0; i < rise; ++i)
      w[i] = static_cast<float>(sqrt(0.5 - 0.5 * cos(M_PI * i / rise)));
    for (int i = rise; i < window_offset; ++i)
      w[i] = 1.0f;
    for (int i = window_offset; i < n; ++i)
      w[i] = static_cast<float>(sqrt(0.5 - 0.5 * cos(M_PI * (n - i) / rise)));
  }
}

}  // namespace

int RuvoFloatVector_Alloc(RuvoFloatVector* vector, int64_t length) {
  vector->data =
      static_cast<float*>(RuvoMemory_AlignedCalloc(static_cast<size_t>(length), sizeof(float)));
  // On failure the length is zeroed so the record never claims storage it lacks. The int64 length
  // is cast to size_t unchecked.
  vector->length = vector->data ? length : 0;
  // owned is set even on failure; data is NULL then.
  vector->owned = 1;
  return vector->data != NULL;
}

void RuvoFloatVector_Release(RuvoFloatVector* vector) {
  if (!vector)
    return;
  // Records wrapping caller arrays (owned 0, as Forward and Inverse build) are only cleared, never
  // freed.
  if (vector->owned)
    RuvoMemory_Free(vector->data);
  vector->data = NULL;
  vector->length = 0;
}

int RuvoSplitComplex_Alloc(RuvoSplitComplex* spectrum, int64_t length) {
  spectrum->re =
      static_cast<float*>(RuvoMemory_AlignedCalloc(static_cast<size_t>(length), sizeof(float)));
  // im is allocated only when re succeeded. On failure Release frees re, because owned is already
  // set.
  spectrum->im = spectrum->re ? static_cast<float*>(RuvoMemory_AlignedCalloc(
                                    static_cast<size_t>(length), sizeof(float)))
                              : NULL;
  spectrum->owned = 1;
  if (!spectrum->im) {
    RuvoSplitComplex_Release(spectrum);
    return 0;
  }
  spectrum->length = length;
  return 1;
}

void RuvoSplitComplex_Release(RuvoSplitComplex* spectrum) {
  if (!spectrum)
    return;
  if (spectrum->owned) {
    RuvoMemory_Free(spectrum->re);
    RuvoMemory_Free(spectrum->im);
  }
  spectrum->re = NULL;
  spectrum->im = NULL;
  spectrum->length = 0;
}

RuvoRealFft* RuvoRealFft_Create(int size, int window_offset, int use_window) {
  // Only the multiple-of-32 and offset range are checked here. Sizes the engine cannot plan, such
  // as 448, are refused when RuvoFft_NewSetup returns NULL.
  if (size <= 0 || size % 32 != 0 || window_offset < 0 || window_offset > size)
    return NULL;
  // The zeroed object lets Free run on a partly built object.
  RuvoRealFft* fft = static_cast<RuvoRealFft*>(RuvoMemory_Calloc(1, sizeof(RuvoRealFft)));
  if (!fft)
    return NULL;
  fft->size = size;
  fft->bins = size / 2 + 1;
  fft->use_window = use_window ? 1 : 0;
  if (!RuvoFloatVector_Alloc(&fft->window, size) || !RuvoFloatVector_Alloc(&fft->scratch, size) ||
      !RuvoFloatVector_Alloc(&fft->spectrum, size + 2)) {
    RuvoRealFft_Free(fft);
    return NULL;
  }
  RuvoRealFftFillWindow(fft->window.data, size, window_offset, fft->use_window);
  fft->setup = RuvoFft_NewSetup(size, RUVO_FFT_REAL);
  if (!fft->setup) {
    RuvoRealFft_Free(fft);
    return NULL;
  }
  return fft;
}

void RuvoRealFft_Free(RuvoRealFft* fft) {
  if (!fft)
    return;
  RuvoFloatVector_Release(&fft->window);
  RuvoFloatVector_Release(&fft->scratch);
  RuvoFloatVector_Release(&fft->spectrum);
  RuvoFft_DestroySetup(fft->setup);
  RuvoMemory_Free(fft);
}

void RuvoRealFft_ForwardSplit(RuvoRealFft* fft, const RuvoFloatVector* in, RuvoSplitComplex* out) {
  const int n = fft->size;
  const float* x = in->data;
  // A copy is needed to apply the window or to give the engine an aligned frame. With the window
  // off the weights are all one, so the product is an exact copy.
  if (fft->use_window || !RuvoRealFftAligned(x)) {
    const float* w = fft->window.data;
    float* scratch = fft->scratch.data;
    for (int i = 0; i < n; ++i)
      scratch[i] = w[i] * x[i];
    x = scratch;
  }
  RuvoFft_ForwardSplit(fft->setup, x, out->re, out->im, 1.0f / static_cast<float>(n), NULL);
  // Bin 0 gets one more division by N than the engine's scale argument gives it.
  out->re[0] /= static_cast<float>(n);
}

void RuvoRealFft_InverseSplit(RuvoRealFft* fft, const RuvoSplitComplex* in, RuvoFloatVector* out) {
  const int n = fft->size;
  float* packed = fft->spectrum.data;
  // Only the real parts of bins 0 and N/2 fill the first two packed slots. Their imaginary parts
  // are never read.
  packed[0] = in->re[0];
  packed[1] = in->re[n / 2];
  RuvoSplitComplex_Interleave(&fft->spectrum, in, 1, n / 2);
  // The engine writes straight into out only when no window is due and out is aligned; otherwise
  // it writes scratch, which is then windowed into out.
  const bool direct = !fft->use_window && RuvoRealFftAligned(out->data);
  float* target = direct ? out->data : fft->scratch.data;
  RuvoFft_TransformOrdered(fft->setup, packed, target, NULL, RUVO_FFT_BACKWARD);
  if (direct)
    return;
  const float* w = fft->window.data;
  for (int i = 0; i < n; ++i)
    out->data[i] = w[i] * target[i];
}

void RuvoRealFft_Forward(RuvoRealFft* fft, const float* time_in, float* re_out, float* im_out,
                         int time_length) {
  // Caller arrays are wrapped as non-owned records. time_length is stored in them but never read
  // by the transforms.
  const RuvoFloatVector in = {const_cast<float*>(time_in), time_length, 0};
  RuvoSplitComplex out = {re_out, im_out, fft->bins, 0};
  RuvoRealFft_ForwardSplit(fft, &in, &out);
}

void RuvoRealFft_Inverse(RuvoRealFft* fft, const float* re_in, const float* im_in,
                         float* time_out, int time_length) {
  const RuvoSplitComplex in = {const_cast<float*>(re_in), const_cast<float*>(im_in), fft->bins, 0};
  RuvoFloatVector out = {time_out, time_length, 0};
  RuvoRealFft_InverseSplit(fft, &in, &out);
}
