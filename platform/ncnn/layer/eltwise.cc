/*
 * Combines several equally shaped float tensors element by element into a new top: their product,
 * their sum (optionally weighted per bottom), or their maximum. load_param reads the operation
 * from parameter 0 and the weights from parameter 1, and rejects any operation other than 0, 1 or
 * 2. forward checks the shapes, then walks each channel plane: the output is seeded from the first
 * bottom, and the remaining bottoms are folded in one at a time, in order.
 */
#include "platform/ncnn/layer/eltwise.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Eltwise::Eltwise() : op_type(0) {
  one_blob_only = false;
  support_inplace = false;
}

int Eltwise::load_param(const ParamDict& pd) {
  op_type = pd.get(0, 0);
  coeffs = pd.get(1, Mat());
  return op_type >= Operation_PROD && op_type <= Operation_MAX ? 0 : -1;
}

int Eltwise::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.empty() || top_blobs.empty()) return -1;
  const Mat& first = bottom_blobs[0];
  for (const Mat& m : bottom_blobs) {
    // Every bottom must match the first in dims and in all four extents; otherwise forward returns
    // -1.
    if (m.dims != first.dims || m.w != first.w || m.h != first.h || m.d != first.d || m.c != first.c) return -1;
  }
  // Weights apply only to SUM, so PROD and MAX ignore coeffs. A weighted sum needs exactly one
  // weight per bottom: three bottoms need coeffs.w == 3.
  const bool weighted = op_type == Operation_SUM && !coeffs.empty();
  if (weighted && coeffs.w != (int)bottom_blobs.size()) return -1;
  Mat& top = top_blobs[0];
  top.create_like(first, opt.blob_allocator);
  if (top.empty()) return -100;
  const size_t plane = (size_t)first.w * first.h * first.d;
  for (int q = 0; q < first.c; q++) {
    // Each channel starts q * cstep floats in, and only its first w*h*d values are read or
    // written.
    float* out = (float*)top.data + q * top.cstep;
    for (size_t b = 0; b < bottom_blobs.size(); b++) {
      const float* in = (const float*)bottom_blobs[b].data + q * bottom_blobs[b].cstep;
      const float coeff = weighted ? ((const float*)coeffs.data)[b] : 1.f;
      for (size_t i = 0; i < plane; i++) {
        // The first bottom overwrites the newly created output, so its previous contents never
        // matter. With a single bottom, PROD and MAX just copy it.
        if (b == 0) {
          out[i] = op_type == Operation_SUM ? in[i] * coeff : in[i];
        } else if (op_type == Operation_PROD) {
          out[i] *= in[i];
        } else if (op_type == Operation_SUM) {
          out[i] += in[i] * coeff;
        } else {
          out[i] = fmaxf(out[i], in[i]);
        }
      }
    }
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Eltwise)

}  // namespace ncnn
