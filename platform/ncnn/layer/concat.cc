#include "platform/ncnn/layer/concat.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Concat::Concat() : axis(0) {
  one_blob_only = false;
  support_inplace = false;
}

int Concat::load_param(const ParamDict& pd) {
  axis = pd.get(0, 0);
  return 0;
}

int Concat::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.empty() || top_blobs.empty()) return -1;
  const int dims = bottom_blobs[0].dims;
  const int slot = AxisSlot(dims, axis);
  if (slot < 0) return -1;
  Extents out = ExtentsOf(bottom_blobs[0]);
  out.n[slot] = 0;
  for (const Mat& m : bottom_blobs) {
    const Extents e = ExtentsOf(m);
    if (m.empty() || m.dims != dims) return -1;
    for (int s = 0; s < 4; s++) {
      if (s != slot && e.n[s] != out.n[s]) return -1;
    }
    out.n[slot] += e.n[slot];
  }
  if (!CreateFromExtents(top_blobs[0], out, opt.blob_allocator)) return -100;
  int to[4] = {0, 0, 0, 0};
  const int from[4] = {0, 0, 0, 0};
  for (const Mat& m : bottom_blobs) {
    const Extents e = ExtentsOf(m);
    CopyBlock(m, from, top_blobs[0], to, e.n, opt.num_threads);
    to[slot] += e.n[slot];
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Concat)

}  // namespace ncnn
