#include "platform/ncnn/layer/softmax.h"

#include <math.h>

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Softmax::Softmax() : axis(0) {
  one_blob_only = true;
  support_inplace = true;
}

int Softmax::load_param(const ParamDict& pd) {
  axis = pd.get(0, 0);
  // Parameter 1 (fixbug0) chose between two readings of the axis in old
  // files; the axis is always read the fixed way here.
  return 0;
}

int Softmax::forward_inplace(Mat& m, const Option&) const {
  const int slot = AxisSlot(m.dims, axis);
  if (slot < 0) return -1;
  float* data = m;
  ForEachLine(m, slot, [=](size_t first, size_t stride, int count) {
    float* p = data + first;
    float max = p[0];
    for (int i = 1; i < count; i++) max = fmaxf(max, p[i * stride]);
    float sum = 0.f;
    for (int i = 0; i < count; i++) {
      p[i * stride] = expf(p[i * stride] - max);
      sum += p[i * stride];
    }
    for (int i = 0; i < count; i++) p[i * stride] /= sum;
  });
  return 0;
}

DEFINE_LAYER_CREATOR(Softmax)

}  // namespace ncnn
