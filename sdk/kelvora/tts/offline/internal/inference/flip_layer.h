// The "Flip" layer: reverses a 1-4 dimensional blob along the axes of
// parameter 0 (an int array of at most 4 axes, negative ones counted from the
// end). Elements are moved as elemsize bytes, whatever they hold. Without
// axes the output shares the input.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_FLIP_LAYER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_FLIP_LAYER_H_

#include "platform/ncnn/layer.h"
#include "platform/ncnn/mat.h"

namespace tamrel::kelvora::tts {

class FlipLayer : public ncnn::Layer {
 public:
  FlipLayer();

  // -1 for 5 or more axes.
  int load_param(const ncnn::ParamDict& pd) override;
  // -1 for a blob of other than 1-4 dims or an axis outside them, -100 when
  // the output cannot be allocated.
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;

 private:
  ncnn::Mat axes_;
};

ncnn::Layer* FlipLayer_layer_creator(void* userdata);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_FLIP_LAYER_H_
