// StatisticsPooling: per channel the mean of its elements (each row of a
// 2-D bottom, each plane of a 3-D one), followed with include_stddev by the
// standard deviations (divisor n): a 1-D top of c or 2c values.
#ifndef PLATFORM_NCNN_LAYER_STATISTICSPOOLING_H_
#define PLATFORM_NCNN_LAYER_STATISTICSPOOLING_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class StatisticsPooling : public Layer {
 public:
  StatisticsPooling();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int include_stddev;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_STATISTICSPOOLING_H_
