/*
 * Running sums in place along one axis: ForEachLine hands over each line along the axis slot as a
 * first index, a stride and a count, and each element adds the element before it, which has
 * already been summed.
 */
#include "platform/ncnn/layer/cumulativesum.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

CumulativeSum::CumulativeSum() : axis(0) {
  one_blob_only = true;
  support_inplace = true;
}

int CumulativeSum::load_param(const ParamDict& pd) {
  axis = pd.get(0, 0);
  return 0;
}

int CumulativeSum::forward_inplace(Mat& m, const Option&) const {
  const int slot = AxisSlot(m.dims, axis);
  if (slot < 0) return -1;
  float* data = m;
  ForEachLine(m, slot, [=](size_t first, size_t stride, int count) {
    float* p = data + first;
    for (int i = 1; i < count; i++) p[i * stride] += p[(i - 1) * stride];
  });
  return 0;
}

DEFINE_LAYER_CREATOR(CumulativeSum)

}  // namespace ncnn
