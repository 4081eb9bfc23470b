// InnerProduct: y = W x + bias, then the fused activation. The whole bottom
// is one input vector, except a 2-D bottom of num_input columns and several
// rows, which gives one output row per row. Weights: W (num_output rows of
// num_input), then the bias. create_pipeline packs the weights once as the
// matrix product's right operand (weight_sgemm_data) where that pays.
#ifndef PLATFORM_NCNN_LAYER_INNERPRODUCT_H_
#define PLATFORM_NCNN_LAYER_INNERPRODUCT_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

class InnerProduct : public Layer {
 public:
  InnerProduct();
  int load_param(const ParamDict& pd) override;
  int load_model(const ModelBin& mb) override;
  int create_pipeline(const Option& opt) override;
  int destroy_pipeline(const Option& opt) override;
  int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

  int num_output;
  int bias_term;
  int weight_data_size;
  int int8_scale_term;
  int activation_type;
  Mat activation_params;
  Mat weight_data;
  Mat bias_data;
  // The transposed weights in panels of weight_sgemm_width columns for the
  // kernels of the path active when the pipeline was made (sgemm.h), or
  // empty. In light mode it replaces weight_data, and after
  // destroy_pipeline the layer needs load_model again.
  Mat weight_sgemm_data;
  int weight_sgemm_width;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_INNERPRODUCT_H_
