/*
 * Gathers the parameter reading, weight loading and packed-weight handling of the
 * convolution-style layers. LoadKernelParams, LoadKernelWeights and KeepPacked are protected
 * helpers for a subclass's load_param, load_model and create_pipeline, and destroy_pipeline drops
 * the packed copy. one_dimensional_ and has_group_ decide which parameter ids are read.
 */
#include "platform/ncnn/layer/kernel_layer_base.h"

#include "platform/ncnn/layer/fused_activation.h"
#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/layer_weights.h"

namespace ncnn {

KernelLayerBase::KernelLayerBase(bool one_dimensional, bool has_group)
    : num_output(0), kernel_w(0), kernel_h(1), dilation_w(1), dilation_h(1), stride_w(1), stride_h(1), pad_left(0),
      pad_right(0), pad_top(0), pad_bottom(0), bias_term(0), weight_data_size(0), group(1), activation_type(0),
      one_dimensional_(one_dimensional), has_group_(has_group) {
  one_blob_only = true;
  support_inplace = false;
}

bool KernelLayerBase::LoadKernelParams(const ParamDict& pd) {
  num_output = pd.get(0, 0);
  kernel_w = pd.get(1, 0);
  dilation_w = pd.get(2, 1);
  stride_w = pd.get(3, 1);
  pad_left = pd.get(4, 0);
  bias_term = pd.get(5, 0);
  weight_data_size = pd.get(6, 0);
  // Ungrouped types ignore id 7 and use a single group.
  group = has_group_ ? pd.get(7, 1) : 1;
  activation_type = pd.get(9, 0);
  activation_params = pd.get(10, Mat());
  // pad_right defaults to pad_left, each h parameter defaults to its w counterpart, and pad_bottom
  // defaults to pad_top, so a square kernel needs only the w ids.
  pad_right = pd.get(15, pad_left);
  if (one_dimensional_) {
    // One-dimensional layers ignore ids 11 to 14 and 16 and fix every h extent to 1 with no
    // vertical padding.
    kernel_h = dilation_h = stride_h = 1;
    pad_top = pad_bottom = 0;
  } else {
    kernel_h = pd.get(11, kernel_w);
    dilation_h = pd.get(12, dilation_w);
    stride_h = pd.get(13, stride_w);
    pad_top = pd.get(14, pad_left);
    pad_bottom = pd.get(16, pad_top);
  }
  // A kernel size of 0 passes here, and LoadKernelWeights then refuses it when there are outputs.
  return group >= 1 && num_output >= 0 && dilation_w >= 1 && dilation_h >= 1 && stride_w >= 1 && stride_h >= 1 &&
         kernel_w >= 0 && kernel_h >= 0 && FusedActivationValid(activation_type, activation_params);
}

int KernelLayerBase::LoadKernelWeights(const ModelBin& mb) {
  if (num_output == 0) return 0;
  // One input channel's share is kernel_w x kernel_h x num_output weights. A 3 x 3 kernel with 16
  // outputs needs a multiple of 144, so 1152 (8 input channels) passes and 1000 fails, as does a
  // share beyond INT_MAX.
  const long long factors[3] = {kernel_w, kernel_h, num_output};
  long long per_input_channel;
  if (!CheckedProduct(factors, 3, INT_MAX, &per_input_channel) || per_input_channel == 0 ||
      weight_data_size % per_input_channel != 0) {
    return -1;
  }
  return LoadWeightAndBias(mb, weight_data_size, num_output, bias_term, &weight_data, &bias_data);
}

int KernelLayerBase::KeepPacked(const float* matrices, const GroupedMatrices& shape, const Option& opt) {
  if (!WorthPacking(shape)) return 0;
  const int status = PackGroups(matrices, shape, &weight_sgemm_data, nullptr);
  // weight_data is released only after packing succeeded, so a failed pack keeps the loaded
  // weights.
  if (status == 0 && opt.lightmode) weight_data.release();
  return status;
}

int KernelLayerBase::destroy_pipeline(const Option&) {
  weight_sgemm_data.release();
  return 0;
}

}  // namespace ncnn
