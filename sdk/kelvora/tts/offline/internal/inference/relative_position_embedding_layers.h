// The two conversions of relative attention with a window of radius 4 (9
// relative positions), per channel of float32 blobs:
// - K: T rows of W relative positions (T = h) -> a T x T matrix, row i
//   taking relative column j - i + 4 into absolute column j, zero elsewhere;
// - V: a T x T matrix (T = h) -> T rows of 9 relative positions, the band
//   |j - i| <= 4 moved into window column j - i + 4, zero elsewhere.
// V refuses an input narrower than its height with -1; both return -100
// when the output cannot be allocated.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_RELATIVE_POSITION_EMBEDDING_LAYERS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_RELATIVE_POSITION_EMBEDDING_LAYERS_H_

#include "platform/ncnn/layer.h"
#include "platform/ncnn/mat.h"

namespace tamrel::kelvora::tts {

class RelativePositionEmbeddingKLayer : public ncnn::Layer {
 public:
  RelativePositionEmbeddingKLayer();
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;
};

class RelativePositionEmbeddingVLayer : public ncnn::Layer {
 public:
  RelativePositionEmbeddingVLayer();
  int forward(const ncnn::Mat& bottom_blob, ncnn::Mat& top_blob,
              const ncnn::Option& opt) const override;
};

ncnn::Layer* RelativePositionEmbeddingKLayer_layer_creator(void* userdata);
ncnn::Layer* RelativePositionEmbeddingVLayer_layer_creator(void* userdata);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_RELATIVE_POSITION_EMBEDDING_LAYERS_H_
