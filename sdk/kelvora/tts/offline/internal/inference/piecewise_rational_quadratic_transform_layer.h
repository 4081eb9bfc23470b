// The inverse of a monotonic rational-quadratic spline with identity tails,
// as the flow-based duration predictor uses it: 10 bins over [-5, 5],
// minimum bin width, height and derivative 0.001, unnormalised widths and
// heights scaled by 1/sqrt(192), outer derivatives fixed at 1. Single
// precision; no log-determinant.
//
// Bottom 0 holds one parameter row per value (row stride w, the first 29
// floats read: 10 widths, 10 heights, 9 inner derivatives); bottom 1 holds
// the N = w values. Top 0 is a copy of bottom 1 (default allocator) with
// every value in [-5, 5] transformed. -1 for other than two bottoms and one
// top, fewer parameter rows than values or fewer than 29 values a row; -100
// when the copy cannot be allocated.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_PIECEWISE_RATIONAL_QUADRATIC_TRANSFORM_LAYER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_PIECEWISE_RATIONAL_QUADRATIC_TRANSFORM_LAYER_H_

#include <vector>

#include "platform/ncnn/layer.h"
#include "platform/ncnn/mat.h"

namespace tamrel::kelvora::tts {

class PiecewiseRationalQuadraticTransformLayer : public ncnn::Layer {
 public:
  // Floats of a parameter row that are read.
  static constexpr int kParametersPerValue = 29;

  PiecewiseRationalQuadraticTransformLayer();
  int forward(const std::vector<ncnn::Mat>& bottom_blobs, std::vector<ncnn::Mat>& top_blobs,
              const ncnn::Option& opt) const override;
};

ncnn::Layer* PiecewiseRationalQuadraticTransformLayer_layer_creator(void* userdata);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_PIECEWISE_RATIONAL_QUADRATIC_TRANSFORM_LAYER_H_
