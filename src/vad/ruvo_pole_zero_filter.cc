#include "src/vad/ruvo_pole_zero_filter.h"

#include <string.h>

#include "src/common/ruvo_memory.h"

namespace {

constexpr size_t kPoleZeroHistory = 2 * RUVO_POLE_ZERO_MAX_ORDER;

// Keeps the last `order` values of (past, then the n new ones) in `past`,
// oldest first.
template <typename T>
void PoleZeroKeepLast(T* past, size_t order, const T* fresh, size_t n) {
  if (order == 0)
    return;
  if (n >= order) {
    memcpy(past, fresh + (n - order), order * sizeof(T));
    return;
  }
  memmove(past, past + n, (order - n) * sizeof(T));
  memcpy(past + (order - n), fresh, n * sizeof(T));
}

}  // namespace

struct RuvoPoleZeroFilter {
  // Oldest first: past_input[order - 1] is the sample before the call.
  int16_t past_input[kPoleZeroHistory];
  float past_output[kPoleZeroHistory];
  float num[RUVO_POLE_ZERO_MAX_ORDER + 1];
  float den[RUVO_POLE_ZERO_MAX_ORDER + 1];
  size_t num_order;
  size_t den_order;
  size_t highest_order;
};

namespace {

// The second-order filter with b[0] > 0: the general loop's sums in the same
// order, with the history in registers instead of looked up per tap.
void PoleZeroBiquad(RuvoPoleZeroFilter* filter, const int16_t* in, size_t n, float* out) {
  const float b0 = filter->num[0], b1 = filter->num[1], b2 = filter->num[2];
  const float a1 = filter->den[1], a2 = filter->den[2];
  float x1 = filter->past_input[1], x2 = filter->past_input[0];
  float y1 = filter->past_output[1], y2 = filter->past_output[0];
  for (size_t t = 0; t < n; ++t) {
    const float x0 = in[t];
    float forward = b0 * x0;
    forward += b1 * x1;
    forward += b2 * x2;
    float feedback = a1 * y1;
    feedback += a2 * y2;
    const float y0 = forward - feedback;
    out[t] = y0;
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y0;
  }
  filter->past_input[0] = in[n - 2];
  filter->past_input[1] = in[n - 1];
  filter->past_output[0] = out[n - 2];
  filter->past_output[1] = out[n - 1];
}

}  // namespace

RuvoPoleZeroFilter* RuvoPoleZeroFilter_Create(const float* num, size_t num_order, const float* den,
                                              size_t den_order) {
  if (!num || !den || num_order > RUVO_POLE_ZERO_MAX_ORDER ||
      den_order > RUVO_POLE_ZERO_MAX_ORDER || den[0] == 0.0f)
    return NULL;
  RuvoPoleZeroFilter* filter =
      static_cast<RuvoPoleZeroFilter*>(RuvoMemory_Calloc(1, sizeof(RuvoPoleZeroFilter)));
  if (!filter)
    return NULL;
  filter->num_order = num_order;
  filter->den_order = den_order;
  filter->highest_order = num_order > den_order ? num_order : den_order;
  memcpy(filter->num, num, (num_order + 1) * sizeof(float));
  memcpy(filter->den, den, (den_order + 1) * sizeof(float));
  if (den[0] != 1.0f) {
    const float scale = den[0];
    for (size_t k = 0; k <= num_order; ++k)
      filter->num[k] /= scale;
    for (size_t k = 0; k <= den_order; ++k)
      filter->den[k] /= scale;
  }
  return filter;
}

void RuvoPoleZeroFilter_Free(RuvoPoleZeroFilter* filter) {
  RuvoMemory_Free(filter);
}

int RuvoPoleZeroFilter_Filter(RuvoPoleZeroFilter* filter, const int16_t* in, size_t n, float* out) {
  if (!filter || !in || !out)
    return -1;
  const size_t nb = filter->num_order;
  const size_t na = filter->den_order;
  const float* b = filter->num;
  const float* a = filter->den;
  // With b[0] > 0 no forward sum is −0 (its first product is +0 or not a
  // zero), so the feedback may start from its first product rather than
  // from +0: the −0 it can then give, subtracted from such a sum, gives what
  // +0 did. The recursion is one addition shorter.
  const size_t first = na > 0 && b[0] > 0.0f ? 2 : 1;
  if (nb == 2 && na == 2 && first == 2 && n >= 2) {
    PoleZeroBiquad(filter, in, n, out);
    return 0;
  }
  for (size_t t = 0; t < n; ++t) {
    float forward = b[0] * in[t];
    for (size_t k = 1; k <= nb; ++k)
      forward += b[k] * (t >= k ? in[t - k] : filter->past_input[nb + t - k]);
    float feedback = first == 2 ? a[1] * (t >= 1 ? out[t - 1] : filter->past_output[na - 1]) : 0.0f;
    for (size_t k = first; k <= na; ++k)
      feedback += a[k] * (t >= k ? out[t - k] : filter->past_output[na + t - k]);
    out[t] = forward - feedback;
  }
  PoleZeroKeepLast(filter->past_input, nb, in, n);
  PoleZeroKeepLast(filter->past_output, na, out, n);
  return 0;
}

void RuvoPoleZeroFilter_GetCoefficients(const RuvoPoleZeroFilter* filter, float* num, float* den) {
  if (!filter)
    return;
  if (num)
    memcpy(num, filter->num, (filter->num_order + 1) * sizeof(float));
  if (den)
    memcpy(den, filter->den, (filter->den_order + 1) * sizeof(float));
}
