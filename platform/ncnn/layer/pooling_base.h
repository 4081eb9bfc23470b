// What Pooling (3-D bottoms, 2-D windows) and Pooling1D (2-D bottoms, one
// channel per row, windows along w) share: maximum or average over
// windows, global (one value per channel, a 1-D top), adaptive (out_w x
// out_h windows that cover the input) or with kernel, stride and pads.
// pad_mode: 0 pads the end further so the last window fits (full), 1 drops
// what does not fit (valid), 2 and 3 "same" with the odd pad after or
// before. An average counts only input elements, or with
// avgpool_count_include_pad also the declared pads.
#ifndef PLATFORM_NCNN_LAYER_POOLING_BASE_H_
#define PLATFORM_NCNN_LAYER_POOLING_BASE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class PoolingBase : public Layer {
 public:
  enum PoolMethod { PoolMethod_MAX = 0, PoolMethod_AVE = 1 };

  explicit PoolingBase(bool one_dimensional);
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int pooling_type;
  int kernel_w;
  int kernel_h;
  int stride_w;
  int stride_h;
  int pad_left;
  int pad_right;
  int pad_top;
  int pad_bottom;
  int global_pooling;
  int pad_mode;
  int avgpool_count_include_pad;
  int adaptive_pooling;
  int out_w;
  int out_h;

 private:
  const bool one_dimensional_;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_POOLING_BASE_H_
