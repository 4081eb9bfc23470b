// The post-processor's output stages beyond the resynthesis: the gain of the
// bands above 8 kHz, the upper-band stage and the low-band frame.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "src/aecns/post_processor.h"
#include "src/aecns/post_processor_internal.h"
#include "src/common/ruvo_math.h"

namespace {

// Adds the inverse transform in the post-processor's inverse buffer into
// `accumulator`, writes its first frame_size samples to out as 16-bit
// samples, and moves the rest one frame forward.
void OverlapAddToS16(RuvoPostProcessor* pp, float* accumulator, int16_t* out) {
  const int size = pp->fft_size;
  const int hop = pp->frame_size;
  const float* y = pp->inverse_buffer.data;
  for (int i = 0; i < size; ++i)
    accumulator[i] += y[i];
  RuvoMath_FloatToS16(out, accumulator, hop, 1.0f);
  memmove(accumulator, accumulator + hop, static_cast<size_t>(size - hop) * sizeof(float));
  memset(accumulator + size - hop, 0, static_cast<size_t>(hop) * sizeof(float));
}

}  // namespace

float RuvoPostProcessor_GetHighBandGain(RuvoPostProcessor* pp) {
  if (!pp)
    return 1.0f;
  const int bins = pp->num_bins;
  const int lo = (6 * bins) / 8;
  float w[RUVO_POST_PROCESSOR_MAX_BINS];
  double sum = 0.0;
  for (int k = lo; k < bins; ++k) {
    w[k - lo] = pp->linear_gain[k] * pp->final_gain[k];
    sum += w[k - lo];
  }
  // The top bin counts in the mean but is left out of the selection.
  const int count = bins - lo - 1;
  const float low_ranked = RuvoMath_KthSmallest(pp->select_scratch, w, count, count / 3);
  const double mean = fmin(fmax(sum / count, 1e-10), 1.0);
  const float g = fminf(low_ranked, static_cast<float>(mean));
  return g * sqrtf(g);
}

void RuvoPostProcessor_ProcessHighBand(RuvoPostProcessor* pp, const int16_t* in, int16_t* out,
                                       int n, float gain) {
  if (!pp || !in || !out || n < 1 || n > pp->fft_size)
    return;
  const int size = pp->fft_size;
  const int bins = pp->num_bins;
  float* buffer = pp->high_band_buffer.data;
  memmove(buffer, buffer + n, static_cast<size_t>(size - n) * sizeof(float));
  RuvoMath_S16ToFloat(buffer + size - n, in, n, 1.0f);
  RuvoSplitComplex* s = &pp->upper_spectrum;
  RuvoRealFft_ForwardSplit(pp->fft, &pp->high_band_buffer, s);

  // The band's lowest bin lands on the top entry: entries 256 … 512 run
  // from 16 kHz down to 8 kHz.
  float* reversed = pp->input_spectrum + RUVO_POST_PROCESSOR_MAX_BINS - 1;
  for (int k = 0; k < bins; ++k)
    reversed[-k] = s->re[k] * s->re[k] + s->im[k] * s->im[k];
  for (int k = 0; k < bins; ++k) {
    s->re[k] *= gain;
    s->im[k] *= gain;
  }
  if (pp->equaliser_on == 1) {
    for (int k = 0; k < bins; ++k) {
      s->re[k] *= pp->equaliser_curve[k];
      s->im[k] *= pp->equaliser_curve[k];
    }
  }
  if (pp->comfort_noise_floor == 1) {
    const RuvoSplitComplex* f = &pp->comfort_flat_spectrum;
    for (int k = 0; k < bins; ++k) {
      const float floor_power = f->re[k] * f->re[k] + f->im[k] * f->im[k];
      if (floor_power > s->re[k] * s->re[k] + s->im[k] * s->im[k]) {
        s->re[k] = f->re[k];
        s->im[k] = f->im[k];
      }
    }
  }
  RuvoRealFft_InverseSplit(pp->fft, s, &pp->inverse_buffer);
  OverlapAddToS16(pp, pp->high_band_accumulator, out);
}

void RuvoPostProcessor_GetLowbandFrame(RuvoPostProcessor* pp, int16_t* out, int* samples,
                                       int* rate) {
  if (!pp || !out || !samples || !rate)
    return;
  if (pp->nlp_level == -1) {
    if (pp->last_near_count < 1)
      return;
    RuvoMath_FloatToS16(out, pp->last_near, pp->last_near_count, 1.0f);
    *samples = pp->last_near_count;
  } else {
    if (pp->lowband_samples < 1)
      return;
    RuvoRealFft_InverseSplit(pp->fft, &pp->lowband_spectrum, &pp->inverse_buffer);
    OverlapAddToS16(pp, pp->lowband_accumulator, out);
    *samples = pp->lowband_samples;
  }
  *rate = pp->sample_rate;
}
