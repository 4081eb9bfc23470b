/*
 * Steps a plain recurrent cell over one direction of the sequence. Each step adds bias, input sums
 * and recurrent sums, then applies tanh or ReLU into scratch. The fast path takes precomputed
 * input sums and uses Sgemv for the recurrent part; the reference path does both dot products
 * inline. scratch is then copied into h and into the step's output row.
 */
#include "platform/ncnn/layer/rnn.h"

#include <math.h>

#include "platform/ncnn/vector_math.h"

namespace ncnn {

int RNN::LoadExtraParams(const ParamDict& pd) {
  nonlinearity = pd.get(3, 0);
  return nonlinearity == 0 || nonlinearity == 1 ? 0 : -1;
}

void RNN::RunDirection(const Mat& x, int d, bool reverse, float* h, float*, float* out, size_t out_stride,
                       float* scratch, const RecurrentFastPath* fast) const {
  const int n = num_output;
  const int in = x.w;
  const float* wx = weight_xc_data.channel(d);
  const float* wh = weight_hc_data.channel(d);
  const float* b = bias_c_data.channel(d);
  for (int step = 0; step < x.h; step++) {
    // In reverse, rows are visited last to first, but output goes to row t, so every output stays
    // aligned with its input position.
    const int t = reverse ? x.h - 1 - step : step;
    const float* xt = x.row(t);
    if (fast) {
      const float* xs = fast->input_sums + (size_t)t * n;
      // Sgemv fills recurrent_sums with R h from the previous step's h; input_sums row t already
      // holds W x for this step.
      Sgemv(n, n, wh, n, h, nullptr, fast->recurrent_sums, fast->path, fast->num_threads);
      for (int j = 0; j < n; j++) {
        const float sum = b[j] + xs[j] + fast->recurrent_sums[j];
        scratch[j] = nonlinearity ? fmaxf(sum, 0.f) : sum;
      }
      // ReLU is applied in the loop above, while tanh runs once over all n sums in vector form.
      if (!nonlinearity) ApplyVectorFunction(VectorFunction::kTanh, scratch, n, fast->path);
    }
    for (int j = 0; j < n && !fast; j++) {
      float sum = b[j];
      for (int i = 0; i < in; i++) sum += wx[(size_t)j * in + i] * xt[i];
      for (int i = 0; i < n; i++) sum += wh[(size_t)j * n + i] * h[i];
      scratch[j] = nonlinearity ? fmaxf(sum, 0.f) : tanhf(sum);
    }
    // h is overwritten only after every unit is computed, because each unit's sum reads the whole
    // previous h.
    for (int j = 0; j < n; j++) {
      h[j] = scratch[j];
      out[(size_t)t * out_stride + j] = scratch[j];
    }
  }
}

DEFINE_LAYER_CREATOR(RNN)

}  // namespace ncnn
