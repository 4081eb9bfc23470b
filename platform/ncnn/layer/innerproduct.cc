/*
 * Computes a fully connected layer. load_param and load_model read the shape and the weights, and
 * create_pipeline may pack the weights once for the widest kernel path. forward multiplies either
 * each row of a 2-D bottom or the whole bottom as one vector. It uses the packed weights only when
 * the active path's panel width matches the width they were packed with; otherwise it reads
 * weight_data, rebuilding it from the panels when light mode dropped it. The reference path runs
 * plain loops, the other paths go through Sgemm, Sgemv or SgemvPacked, and every route ends with
 * the fused activation.
 */
#include "platform/ncnn/layer/innerproduct.h"

#include <limits.h>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer/fused_activation.h"
#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/layer_weights.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

InnerProduct::InnerProduct()
    : num_output(0), bias_term(0), weight_data_size(0), int8_scale_term(0), activation_type(0), weight_sgemm_width(0) {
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
  // A nonzero int8_scale_term makes loading fail with -1.
  if (int8_scale_term) {
    NCNN_LOGE("InnerProduct int8 inference is not supported");
    return -1;
  }
  // num_input is derived as weight_data_size / num_output, so the weights must split into whole
  // rows: 600 weights with 20 outputs give 30 inputs, but 610 are refused. With num_output 0 the
  // check is skipped.
  if (num_output < 0 || weight_data_size < 0 || (num_output > 0 && weight_data_size % num_output != 0)) return -1;
  return FusedActivationValid(activation_type, activation_params) ? 0 : -1;
}

int InnerProduct::load_model(const ModelBin& mb) {
  // A layer with no outputs loads nothing, and its forward then returns -1.
  if (num_output == 0) return 0;
  return LoadWeightAndBias(mb, weight_data_size, num_output, bias_term, &weight_data, &bias_data);
}

int InnerProduct::create_pipeline(const Option& opt) {
  // Nothing is packed without outputs or weights, and a repeated call keeps the panels already
  // made.
  if (num_output == 0 || weight_data.empty() || !weight_sgemm_data.empty()) return 0;
  // The narrower paths' matrix-vector rows read the weights as loaded;
  // only the widest path has a vector product over packed ones.
  const KernelPath path = ActiveKernelPath();
  if (path != KernelPath::kAvx512 || !KernelPathSupported(path)) return 0;
  const int num_input = weight_data_size / num_output;
  const int width = SgemmPanelWidth(path);
  // Panels pad the outputs; where that costs more than an eighth more
  // memory the weights stay as loaded and are packed per call.
  const size_t floats = SgemmPackedBFloats(num_input, num_output, width);
  // Packing is skipped when it would take more than 9/8 of the loaded size: with 1000 weights,
  // 1125 packed floats pass and 1126 do not. The INT_MAX bound keeps the float count usable as a
  // Mat width.
  if (floats * 8 > (size_t)weight_data_size * 9 || floats > INT_MAX) return 0;
  weight_sgemm_data.create((int)floats, 4u, (Allocator*)nullptr);
  if (weight_sgemm_data.empty()) return -100;
  PackSgemmB(num_input, num_output, weight_data, num_input, true, width, weight_sgemm_data);
  weight_sgemm_width = width;
  // In light mode only the panels remain, and forward unpacks them whenever another path is
  // active.
  if (opt.lightmode) weight_data.release();
  return 0;
}

int InnerProduct::destroy_pipeline(const Option&) {
  weight_sgemm_data.release();
  return 0;
}

int InnerProduct::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (num_output == 0 || (weight_data.empty() && weight_sgemm_data.empty())) return -1;
  const int num_input = weight_data_size / num_output;
  const float* bias = bias_term ? (const float*)bias_data : nullptr;
  const KernelPath path = ActiveKernelPath();
  // The packed weights serve the path they were packed for; any other path
  // (a test's choice) reads them unpacked.
  const bool packed = !weight_sgemm_data.empty() && path != KernelPath::kReference &&
                      SgemmPanelWidth(path) == weight_sgemm_width;
  const float* w = weight_data;
  Mat unpacked;
  // weight_data was dropped and the panels do not fit this path, so row-major weights are rebuilt
  // in workspace memory for this call only.
  if (!packed && weight_data.empty()) {
    unpacked.create(weight_data_size, 4u, opt.workspace_allocator);
    if (unpacked.empty()) return -100;
    UnpackSgemmB(num_input, num_output, weight_sgemm_data, weight_sgemm_width, unpacked);
    w = unpacked;
  }
  // rows x num_input times the transposed weights.
  SgemmArgs g{.n = num_output, .k = num_input, .lda = num_input, .ldc = num_output, .bias_col = bias};
  if (packed) {
    g.packed_b = weight_sgemm_data;
    g.packed_b_width = weight_sgemm_width;
  } else {
    g.b = w;
    g.ldb = num_input;
    g.trans_b = true;
  }
  // A batch needs a 2-D bottom with exactly num_input columns and more than one row; a single row,
  // or any other shape, goes to the vector branch.
  if (bottom.dims == 2 && bottom.w == num_input && bottom.h > 1) {
    top.create(num_output, bottom.h, 4u, opt.blob_allocator);
    if (top.empty()) return -100;
    // Non-reference paths hand the whole batch to one Sgemm, whose bias_col adds bias[o] to column
    // o of every row.
    if (path != KernelPath::kReference) {
      g.m = bottom.h;
      g.a = bottom;
      g.lda = bottom.w;
      g.c = top;
      if (Sgemm(g, path, opt.num_threads, opt.workspace_allocator) != 0) return -100;
      ApplyFusedActivation(top, activation_type, activation_params);
      return 0;
    }
    // Reference path: each output is the bias plus the dot product of weight row o with input row
    // y.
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
    // The bottom may have any shape as long as it holds exactly num_input elements; for example, a
    // 3-D bottom of 2 x 3 x 5 serves num_input 30.
    if (ElementCount(bottom) != (size_t)num_input) return -1;
    top.create(num_output, 4u, opt.blob_allocator);
    if (top.empty()) return -100;
    const float* x = bottom;
    float* out = top;
    if (path != KernelPath::kReference) {
      // Channel padding breaks the vector: gather it first.
      Mat flat;
      // A gather is needed only when padding separates channel planes, that is, when cstep exceeds
      // w h d; a single channel, or unpadded channels, are read in place.
      if (bottom.dims >= 3 && bottom.c > 1 && bottom.cstep != (size_t)bottom.w * bottom.h * bottom.d) {
        flat.create(num_input, 4u, opt.workspace_allocator);
        if (flat.empty()) return -100;
        for (int i = 0; i < num_input; i++) ((float*)flat.data)[i] = x[LogicalOffset(bottom, i)];
        x = flat;
      }
      if (packed) {
        if (SgemvPacked(num_input, num_output, weight_sgemm_data, weight_sgemm_width, x, bias, out, path,
                        opt.num_threads) != 0) {
          // A failure of the packed product is reported as -1.
          return -1;
        }
      } else {
        Sgemv(num_output, num_input, w, num_input, x, bias, out, path, opt.num_threads);
      }
      ApplyFusedActivation(top, activation_type, activation_params);
      return 0;
    }
    for (int o = 0; o < num_output; o++) {
      const float* wo = w + (size_t)o * num_input;
      float sum = bias ? bias[o] : 0.f;
      // The reference loop reads through LogicalOffset, which skips channel padding without a
      // gathered copy.
      for (int i = 0; i < num_input; i++) sum += wo[i] * x[LogicalOffset(bottom, i)];
      out[o] = sum;
    }
  }
  // Only the two reference loops reach here; the other paths apply the activation and return
  // earlier.
  ApplyFusedActivation(top, activation_type, activation_params);
  return 0;
}

DEFINE_LAYER_CREATOR(InnerProduct)

}  // namespace ncnn
