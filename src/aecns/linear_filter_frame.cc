#include "src/aecns/linear_filter_frame.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

int RuvoLinearFrame_AllocVector(RuvoFloatVector* v, int capacity) {
  v->data = static_cast<float*>(RuvoMemory_AlignedCalloc(capacity, sizeof(float)));
  v->length = v->data ? capacity : 0;
  v->owned = v->data ? 1 : 0;
  return v->data != NULL;
}

int RuvoLinearFrame_AllocSpectrum(RuvoSplitComplex* s, int capacity) {
  s->re = static_cast<float*>(RuvoMemory_AlignedCalloc(capacity, sizeof(float)));
  s->im = static_cast<float*>(RuvoMemory_AlignedCalloc(capacity, sizeof(float)));
  s->length = capacity;
  s->owned = 1;
  return s->re != NULL && s->im != NULL;
}

void RuvoLinearFrame_FreeVector(RuvoFloatVector* v) {
  if (v->owned)
    RuvoMemory_Free(v->data);
  v->data = NULL;
  v->length = 0;
  v->owned = 0;
}

void RuvoLinearFrame_FreeSpectrum(RuvoSplitComplex* s) {
  if (s->owned) {
    RuvoMemory_Free(s->re);
    RuvoMemory_Free(s->im);
  }
  s->re = NULL;
  s->im = NULL;
  s->length = 0;
  s->owned = 0;
}

void RuvoLinearFrame_ClearVector(RuvoFloatVector* v) {
  if (v->data)
    memset(v->data, 0, sizeof(float) * v->length);
}

void RuvoLinearFrame_ClearSpectrum(RuvoSplitComplex* s) {
  if (s->re)
    memset(s->re, 0, sizeof(float) * s->length);
  if (s->im)
    memset(s->im, 0, sizeof(float) * s->length);
}

void RuvoLinearFrame_PreEmphasis(const float* in, float* out, int n, float* memory) {
  float previous = *memory;
  for (int i = 0; i < n; ++i) {
    out[i] = in[i] - RUVO_LINEAR_FILTER_EMPHASIS * previous;
    previous = in[i];
  }
  *memory = previous;
}

void RuvoLinearFrame_DeEmphasis(const float* in, float* out, int n, float* memory) {
  float previous = *memory;
  for (int i = 0; i < n; ++i) {
    previous = in[i] + RUVO_LINEAR_FILTER_EMPHASIS * previous;
    out[i] = previous;
  }
  *memory = previous;
}

void RuvoLinearFrame_PushHistory(float* history, const float* block, int n) {
  memmove(history, history + n, sizeof(float) * n);
  memcpy(history + n, block, sizeof(float) * n);
}

void RuvoLinearFrame_ShiftSpectra(RuvoSplitComplex* spectra, int m) {
  const RuvoSplitComplex oldest = spectra[m - 1];
  for (int k = m - 1; k >= 1; --k)
    spectra[k] = spectra[k - 1];
  spectra[0] = oldest;
}

void RuvoLinearFrame_ShiftVectors(RuvoFloatVector* vectors, int m) {
  const RuvoFloatVector oldest = vectors[m - 1];
  for (int k = m - 1; k >= 1; --k)
    vectors[k] = vectors[k - 1];
  vectors[0] = oldest;
}

void RuvoLinearFrame_Filter(RuvoRealFft* fft, const RuvoSplitComplex* far_spectra,
                            const RuvoSplitComplex* weights, int m, int bins,
                            RuvoSplitComplex* echo_spectrum, RuvoFloatVector* echo_time,
                            const float* near, RuvoFloatVector* error_time, int n) {
  RuvoMath_ComplexMultiplyAccumulate(far_spectra, weights, m, bins, echo_spectrum);
  RuvoRealFft_InverseSplit(fft, echo_spectrum, echo_time);
  float* e = error_time->data;
  memset(e, 0, sizeof(float) * n);
  for (int i = 0; i < n; ++i)
    e[n + i] = near[i] - echo_time->data[n + i];
}

void RuvoLinearFrame_Constrain(RuvoRealFft* fft, RuvoSplitComplex* w, RuvoFloatVector* scratch,
                               int n) {
  RuvoRealFft_InverseSplit(fft, w, scratch);
  memset(scratch->data + n, 0, sizeof(float) * n);
  RuvoRealFft_ForwardSplit(fft, scratch, w);
}

void RuvoLinearFrame_ConstrainRotating(RuvoRealFft* fft, RuvoSplitComplex* weights, int m,
                                       int block_count, RuvoFloatVector* scratch, int n) {
  RuvoLinearFrame_Constrain(fft, &weights[0], scratch, n);
  if (m > 1)
    RuvoLinearFrame_Constrain(fft, &weights[block_count % (m - 1) + 1], scratch, n);
}

RuvoLinearFrameDivergence RuvoLinearFrame_CheckDivergence(const RuvoLinearFrameEnergies* e,
                                                          int fft_size, int32_t* count) {
  const double big = fft_size * 1e11;
  // NaN fails every comparison, so "not at least zero" catches it too.
  const bool bad_sign = !(e->echo >= 0.0f) || !(e->far >= 0.0f) || !(e->error >= 0.0f);
  const bool huge = e->error >= big || e->echo >= big || e->far >= big;
  if (bad_sign || (huge && e->error > 6.0f * e->near + 6.0f)) {
    *count += 50;
    return RUVO_LINEAR_FRAME_HARD;
  }
  if (e->error > 100.0f * e->near + 100.0f) {
    *count += 1;
    return RUVO_LINEAR_FRAME_SOFT;
  }
  *count = 0;
  return RUVO_LINEAR_FRAME_STABLE;
}

void RuvoLinearFrame_Bypass(int32_t* bypass, const float* near, float* error_out, int n, float ee,
                            float ed) {
  constexpr float kBypassRatio = 1.1f;
  constexpr int kFade = 10;
  if (ee > kBypassRatio * ed) {
    for (int i = 0; i < n; ++i) {
      if (!*bypass && i < kFade) {
        const float r = static_cast<float>(i) / kFade;
        error_out[i] = r * near[i] + (1.0f - r) * error_out[i];
      } else {
        error_out[i] = near[i];
      }
    }
    *bypass = 1;
    return;
  }
  if (*bypass) {
    for (int i = 0; i < kFade && i < n; ++i) {
      const float r = static_cast<float>(i) / kFade;
      error_out[i] = (1.0f - r) * near[i] + r * error_out[i];
    }
  }
  *bypass = 0;
}
