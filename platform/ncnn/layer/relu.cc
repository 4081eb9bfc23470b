#include "platform/ncnn/layer/relu.h"

#include <math.h>
#include <string.h>

#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {
namespace {

typedef float ReluLane4 __attribute__((vector_size(16)));

// Four lanes at a time (SSE2 / NEON) by selecting, not branching: the
// element loop's branch on each sign is mispredicted about half the time on
// real signals. Each element gets the loop's own value.
void ReluLanes(float* p, size_t n, float slope) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ReluLane4 v;
    memcpy(&v, p + i, sizeof(v));
    v = v < 0.f ? v * slope : v;
    memcpy(p + i, &v, sizeof(v));
  }
  for (; i < n; i++) p[i] = p[i] < 0.f ? p[i] * slope : p[i];
}

}  // namespace

ReLU::ReLU() : slope(0.f) {
  one_blob_only = true;
  support_inplace = true;
}

int ReLU::load_param(const ParamDict& pd) {
  slope = pd.get(0, 0.f);
  return 0;
}

int ReLU::forward_inplace(Mat& bottom_top_blob, const Option&) const {
  const float slope = this->slope;
  if (ActiveKernelPath() != KernelPath::kReference) {
    const size_t plane = (size_t)bottom_top_blob.w * bottom_top_blob.h * bottom_top_blob.d;
    for (int q = 0; q < bottom_top_blob.c; q++) {
      ReluLanes((float*)bottom_top_blob.data + (size_t)q * bottom_top_blob.cstep, plane, slope);
    }
    return 0;
  }
  ForEachElement(bottom_top_blob, [=](float x) { return x < 0.f ? x * slope : x; });
  return 0;
}

DEFINE_LAYER_CREATOR(ReLU)

}  // namespace ncnn
