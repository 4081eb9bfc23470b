// Tile: repeats the bottom: `repeats` per dimension, aligned with the
// innermost dimensions like torch.tile (more repeats than dimensions adds
// outer dimensions), or `tiles` times along `axis`.
#ifndef PLATFORM_NCNN_LAYER_TILE_H_
#define PLATFORM_NCNN_LAYER_TILE_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Tile : public Layer {
 public:
  Tile();
  int load_param(const ParamDict& pd) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int axis;
  int tiles;
  Mat repeats;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_TILE_H_
