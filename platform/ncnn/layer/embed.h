// Embed: each element of the bottom, read as the bits of an int32 word
// index, selects a row of the table (input_dim rows of num_output), plus
// the bias. The top holds one row per element. An index outside the table
// is clamped to its first or last row.
#ifndef PLATFORM_NCNN_LAYER_EMBED_H_
#define PLATFORM_NCNN_LAYER_EMBED_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class Embed : public Layer {
 public:
  Embed();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int num_output;
  int input_dim;
  int bias_term;
  int weight_data_size;
  int int8_scale_term;
  Mat weight_data;
  Mat bias_data;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_EMBED_H_
