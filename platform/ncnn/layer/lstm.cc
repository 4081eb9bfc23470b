/*
 * Runs one direction of an LSTM over the rows of x. Each step forms the four gate sums from the
 * input row and the previous h, updates the cell state c, and writes the new h to row t of out,
 * whose rows are out_stride floats apart. With a RecurrentFastPath, the input-side sums come
 * precomputed, and the recurrent product and activations use vector kernels; otherwise plain loops
 * do all of it. h and c are updated in place, so they carry state from step to step and back to
 * the caller.
 */
#include "platform/ncnn/layer/lstm.h"

#include <math.h>

#include "platform/ncnn/vector_math.h"

namespace ncnn {

int LSTM::LoadExtraParams(const ParamDict& pd) {
  // Parameter 3 defaults to num_output.
  hidden_size = pd.get(3, num_output);
  return 0;
}

void LSTM::RunDirection(const Mat& x, int d, bool reverse, float* h, float* c, float* out, size_t out_stride,
                        float* scratch, const RecurrentFastPath* fast) const {
  const int n = num_output;
  const int hs = hidden_size;
  const int in = x.w;
  const float* wx = weight_xc_data.channel(d);
  const float* wh = weight_hc_data.channel(d);
  const float* b = bias_c_data.channel(d);
  const float* wr = weight_hr_data.empty() ? nullptr : (const float*)weight_hr_data.channel(d);
  // scratch holds 5 x hidden_size floats, matching ScratchSize: four gate blocks followed by the
  // cell output.
  float* gates = scratch;         // 4 x hidden_size
  float* cell_out = scratch + 4 * hs;  // o tanh(c)
  for (int step = 0; step < x.h; step++) {
    // A reverse run walks the rows from last to first, but each result still goes to its own row
    // t.
    const int t = reverse ? x.h - 1 - step : step;
    const float* xt = x.row(t);
    if (fast) {
      // input_sums holds 4 x hidden_size sums per time step and is indexed by t, so a reverse run
      // reads the sums for its own time step.
      const float* xs = fast->input_sums + (size_t)t * 4 * hs;
      Sgemv(4 * hs, n, wh, n, h, nullptr, fast->recurrent_sums, fast->path, fast->num_threads);
      for (int g = 0; g < 4 * hs; g++) gates[g] = b[g] + xs[g] + fast->recurrent_sums[g];
      // Input, forget and output gates, then the candidate.
      ApplyVectorFunction(VectorFunction::kSigmoid, gates, 3 * hs, fast->path);
      ApplyVectorFunction(VectorFunction::kTanh, gates + 3 * hs, hs, fast->path);
      for (int j = 0; j < hs; j++) {
        // gates holds i, f, o and then g in blocks of hs, so this computes c = f c + i g.
        c[j] = gates[hs + j] * c[j] + gates[j] * gates[3 * hs + j];
        cell_out[j] = c[j];
      }
      ApplyVectorFunction(VectorFunction::kTanh, cell_out, hs, fast->path);
      for (int j = 0; j < hs; j++) cell_out[j] *= gates[2 * hs + j];
    }
    // The && !fast conditions skip the plain loops when the fast path has already filled gates and
    // cell_out.
    for (int g = 0; g < 4 * hs && !fast; g++) {
      float sum = b[g];
      const float* wxg = wx + (size_t)g * in;
      for (int i = 0; i < in; i++) sum += wxg[i] * xt[i];
      const float* whg = wh + (size_t)g * n;
      for (int i = 0; i < n; i++) sum += whg[i] * h[i];
      gates[g] = sum;
    }
    for (int j = 0; j < hs && !fast; j++) {
      const float ig = 1.f / (1.f + expf(-gates[j]));
      const float fg = 1.f / (1.f + expf(-gates[hs + j]));
      const float og = 1.f / (1.f + expf(-gates[2 * hs + j]));
      const float gg = tanhf(gates[3 * hs + j]);
      c[j] = fg * c[j] + ig * gg;
      cell_out[j] = og * tanhf(c[j]);
    }
    // With a projection, the fast path writes W_hr times cell_out straight into h and copies it to
    // out; continue skips the loop below.
    if (fast && wr) {
      Sgemv(n, hs, wr, hs, cell_out, nullptr, h, fast->path, fast->num_threads);
      for (int j = 0; j < n; j++) out[(size_t)t * out_stride + j] = h[j];
      continue;
    }
    for (int j = 0; j < n; j++) {
      // Without a projection, h takes cell_out element by element, with j running up to n.
      float v = cell_out[j];
      if (wr) {
        v = 0.f;
        for (int i = 0; i < hs; i++) v += wr[(size_t)j * hs + i] * cell_out[i];
      }
      h[j] = v;
      out[(size_t)t * out_stride + j] = v;
    }
  }
}

DEFINE_LAYER_CREATOR(LSTM)

}  // namespace ncnn
