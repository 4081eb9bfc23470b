#include "platform/ncnn/layer/memorydata.h"

namespace ncnn {

MemoryData::MemoryData() : w(0), h(0), d(0), c(0) {
  one_blob_only = false;
  support_inplace = false;
}

int MemoryData::load_param(const ParamDict& pd) {
  w = pd.get(0, 0);
  h = pd.get(1, 0);
  d = pd.get(11, 0);
  c = pd.get(2, 0);
  return 0;
}

int MemoryData::load_model(const ModelBin& mb) {
  if (d != 0) {
    data = mb.load(w, h, d, c, 1);
  } else if (c != 0) {
    data = mb.load(w, h, c, 1);
  } else if (h != 0) {
    data = mb.load(w, h, 1);
  } else if (w != 0) {
    data = mb.load(w, 1);
  } else {
    data = mb.load(1, 1);
  }
  return data.empty() ? -100 : 0;
}

int MemoryData::forward(const std::vector<Mat>&, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (top_blobs.empty()) return -1;
  // A copy: the tensor may point into the network's weight image, and a
  // caller may keep what it extracted longer than the network.
  top_blobs[0] = data.clone(opt.blob_allocator);
  return top_blobs[0].empty() ? -100 : 0;
}

DEFINE_LAYER_CREATOR(MemoryData)

}  // namespace ncnn
