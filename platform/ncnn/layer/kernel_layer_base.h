// Parameters and weights the convolutions and the transposed convolutions
// share (ids of ncnn's table): 0 num_output, 1 kernel_w, 2 dilation_w,
// 3 stride_w, 4 pad_left, 5 bias_term, 6 weight_data_size, 7 group (grouped
// types only), 9 activation_type, 10 activation_params, 15 pad_right; for
// 2-D kernels 11 kernel_h, 12 dilation_h, 13 stride_h, 14 pad_top,
// 16 pad_bottom. One-dimensional kernels have h extents of 1.
#ifndef PLATFORM_NCNN_LAYER_KERNEL_LAYER_BASE_H_
#define PLATFORM_NCNN_LAYER_KERNEL_LAYER_BASE_H_

#include "platform/ncnn/layer.h"
#include "platform/ncnn/layer/packed_weights.h"

namespace ncnn {

class KernelLayerBase : public Layer {
 public:
  KernelLayerBase(bool one_dimensional, bool has_group);

  int num_output;
  int kernel_w;
  int kernel_h;
  int dilation_w;
  int dilation_h;
  int stride_w;
  int stride_h;
  int pad_left;
  int pad_right;
  int pad_top;
  int pad_bottom;
  int bias_term;
  int weight_data_size;
  int group;
  int activation_type;
  Mat activation_params;
  // [outch][inch / group][kernel_h][kernel_w] and one bias per output.
  Mat weight_data;
  Mat bias_data;
  // The weights as the matrix product's left operand, packed per group
  // (packed_weights.h) by create_pipeline where that pays; empty otherwise.
  // In light mode it replaces weight_data, and after destroy_pipeline the
  // layer needs load_model again.
  Mat weight_sgemm_data;

  int destroy_pipeline(const Option& opt) override;

 protected:
  // Reads the shared parameters; false when they are unusable.
  bool LoadKernelParams(const ParamDict& pd);
  // Loads weight_data and bias_data; 0, -1 for a weight size that does not
  // divide into kernels, or -100.
  int LoadKernelWeights(const ModelBin& mb);
  // Packs `matrices` (of `shape`) into weight_sgemm_data when WorthPacking,
  // dropping weight_data in light mode; 0, or what PackGroups returns.
  int KeepPacked(const float* matrices, const GroupedMatrices& shape, const Option& opt);

  const bool one_dimensional_;
  const bool has_group_;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_KERNEL_LAYER_BASE_H_
