/*
 * Runs one direction of a GRU over the rows of x, treating each row as a time step. It updates the
 * hidden state h in place and copies it to out at every step. Each step computes the reset gate r,
 * the update gate u and the candidate, then sets h = (1 - u) candidate + u h. With `fast`, the
 * input projections come precomputed from input_sums and the recurrent products from a single
 * Sgemv; without it, the dot products run inline.
 */
#include "platform/ncnn/layer/gru.h"

#include <math.h>

#include "platform/ncnn/vector_math.h"

namespace ncnn {

void GRU::RunDirection(const Mat& x, int d, bool reverse, float* h, float*, float* out, size_t out_stride,
                       float* scratch, const RecurrentFastPath* fast) const {
  const int n = num_output;
  const int in = x.w;
  const float* wx = weight_xc_data.channel(d);
  const float* wh = weight_hc_data.channel(d);
  const float* b = bias_c_data.channel(d);
  float* r = scratch;
  float* u = scratch + n;
  float* candidate = scratch + 2 * n;
  for (int step = 0; step < x.h; step++) {
    // A reverse pass starts at the last row, but still writes step t's state to output row t.
    const int t = reverse ? x.h - 1 - step : step;
    const float* xt = x.row(t);
    if (fast) {
      const float* xs = fast->input_sums + (size_t)t * 3 * n;
      float* hs = fast->recurrent_sums;
      Sgemv(3 * n, n, wh, n, h, nullptr, hs, fast->path, fast->num_threads);
      // r and u lie side by side.
      for (int j = 0; j < 2 * n; j++) r[j] = b[j] + xs[j] + hs[j];
      ApplyVectorFunction(VectorFunction::kSigmoid, r, 2 * n, fast->path);
      // The reset gate scales only the recurrent part, including its own bias b[3n + j], so b
      // holds four blocks of n values.
      for (int j = 0; j < n; j++) candidate[j] = b[2 * n + j] + xs[2 * n + j] + r[j] * (b[3 * n + j] + hs[2 * n + j]);
      ApplyVectorFunction(VectorFunction::kTanh, candidate, n, fast->path);
    }
    // The !fast test makes this the inline path; after the fast branch, this loop does not run.
    for (int j = 0; j < n && !fast; j++) {
      // The weight rows are ordered reset, update, candidate: rows j, n + j and 2n + j of each
      // matrix.
      float sr = b[j], su = b[n + j], sxn = b[2 * n + j], shn = b[3 * n + j];
      const float* wr = wx + (size_t)j * in;
      const float* wu = wx + (size_t)(n + j) * in;
      const float* wn = wx + (size_t)(2 * n + j) * in;
      for (int i = 0; i < in; i++) {
        sr += wr[i] * xt[i];
        su += wu[i] * xt[i];
        sxn += wn[i] * xt[i];
      }
      const float* hr = wh + (size_t)j * n;
      const float* hu = wh + (size_t)(n + j) * n;
      const float* hn = wh + (size_t)(2 * n + j) * n;
      for (int i = 0; i < n; i++) {
        sr += hr[i] * h[i];
        su += hu[i] * h[i];
        shn += hn[i] * h[i];
      }
      r[j] = 1.f / (1.f + expf(-sr));
      u[j] = 1.f / (1.f + expf(-su));
      candidate[j] = tanhf(sxn + r[j] * shn);
    }
    for (int j = 0; j < n; j++) {
      // With u 0.25, candidate 1 and previous h 0, the new h is 0.75.
      h[j] = (1.f - u[j]) * candidate[j] + u[j] * h[j];
      out[(size_t)t * out_stride + j] = h[j];
    }
  }
}

DEFINE_LAYER_CREATOR(GRU)

}  // namespace ncnn
