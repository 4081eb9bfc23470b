#include "platform/ncnn/layer/innerproduct.h"

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer/fused_activation.h"
#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/layer_weights.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

InnerProduct::InnerProduct()
    : num_output(0), bias_term(0), weight_data_size(0), int8_scale_term(0), activation_type(0) {
  one_blob_only = true;
  support_inplace = false;
}

int InnerProduct::load_param(const ParamDict& pd) {
  num_output = pd.get(0, 0);
  bias_term = pd.get(1, 0);
  weight_data_size = pd.get(2, 0);
  int8_scale_term = pd.get(8, 0);
  activation_type = pd.get(9, 0);
  activation_params = pd.get(10, Mat());
  if (int8_scale_term) {
    NCNN_LOGE("InnerProduct int8 inference is not supported");
    return -1;
  }
  if (num_output < 0 || weight_data_size < 0 || (num_output > 0 && weight_data_size % num_output != 0)) return -1;
  return FusedActivationValid(activation_type, activation_params) ? 0 : -1;
}

int InnerProduct::load_model(const ModelBin& mb) {
  if (num_output == 0) return 0;
  return LoadWeightAndBias(mb, weight_data_size, num_output, bias_term, &weight_data, &bias_data);
}

int InnerProduct::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (num_output == 0 || weight_data.empty()) return -1;
  const int num_input = weight_data_size / num_output;
  const float* w = weight_data;
  const float* bias = bias_term ? (const float*)bias_data : nullptr;
  const KernelPath path = ActiveKernelPath();
  if (bottom.dims == 2 && bottom.w == num_input && bottom.h > 1) {
    top.create(num_output, bottom.h, 4u, opt.blob_allocator);
    if (top.empty()) return -100;
    if (path != KernelPath::kReference) {
      // rows x num_input times the transposed weights.
      const SgemmArgs g{.m = bottom.h, .n = num_output, .k = num_input, .a = bottom, .lda = bottom.w, .b = w,
        .ldb = num_input, .trans_b = true, .c = top, .ldc = num_output, .bias_col = bias};
      if (Sgemm(g, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
      ApplyFusedActivation(top, activation_type, activation_params);
      return 0;
    }
    for (int y = 0; y < bottom.h; y++) {
      const float* x = bottom.row(y);
      float* out = top.row(y);
      for (int o = 0; o < num_output; o++) {
        const float* wo = w + (size_t)o * num_input;
        float sum = bias ? bias[o] : 0.f;
        for (int i = 0; i < num_input; i++) sum += wo[i] * x[i];
        out[o] = sum;
      }
    }
  } else {
    if (ElementCount(bottom) != (size_t)num_input) return -1;
    top.create(num_output, 4u, opt.blob_allocator);
    if (top.empty()) return -100;
    const float* x = bottom;
    float* out = top;
    if (path != KernelPath::kReference) {
      // Channel padding breaks the vector: gather it first.
      Mat flat;
      if (bottom.dims >= 3 && bottom.c > 1 && bottom.cstep != (size_t)bottom.w * bottom.h * bottom.d) {
        flat.create(num_input, 4u, opt.workspace_allocator);
        if (flat.empty()) return -100;
        for (int i = 0; i < num_input; i++) ((float*)flat.data)[i] = x[LogicalOffset(bottom, i)];
        x = flat;
      }
      Sgemv(num_output, num_input, w, num_input, x, bias, out, path, opt.num_threads);
      ApplyFusedActivation(top, activation_type, activation_params);
      return 0;
    }
    for (int o = 0; o < num_output; o++) {
      const float* wo = w + (size_t)o * num_input;
      float sum = bias ? bias[o] : 0.f;
      for (int i = 0; i < num_input; i++) sum += wo[i] * x[LogicalOffset(bottom, i)];
      out[o] = sum;
    }
  }
  ApplyFusedActivation(top, activation_type, activation_params);
  return 0;
}

DEFINE_LAYER_CREATOR(InnerProduct)

}  // namespace ncnn
