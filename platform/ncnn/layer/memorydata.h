// MemoryData: a constant tensor stored with the weights (raw 32-bit floats).
#ifndef PLATFORM_NCNN_LAYER_MEMORYDATA_H_
#define PLATFORM_NCNN_LAYER_MEMORYDATA_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class MemoryData : public Layer {
 public:
  MemoryData();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  using Layer::forward;
  int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
              const Option& opt) const override;

  int w;
  int h;
  int d;
  int c;
  Mat data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_MEMORYDATA_H_
