/*
 * Multiplies each channel group of a blob by one scale and optionally adds one bias. In the
 * weights mode, forward_inplace uses the loaded scales. With -233, forward takes the scales from a
 * second bottom and applies them to a clone of the first. In both modes ScaleInPlace checks that
 * the number of scales equals ChannelGroupCount and that the bias width matches before applying
 * them.
 */
#include "platform/ncnn/layer/scale.h"

#include "platform/ncnn/layer/layer_shape.h"

namespace ncnn {

Scale::Scale() : scale_data_size(0), bias_term(0) {
  one_blob_only = true;
  support_inplace = true;
}

int Scale::load_param(const ParamDict& pd) {
  scale_data_size = pd.get(0, 0);
  bias_term = pd.get(1, 0);
  // The -233 mode needs two bottoms, so the layer stops being single-blob and in-place.
  one_blob_only = scale_data_size != -233;
  support_inplace = one_blob_only;
  return scale_data_size >= 0 || scale_data_size == -233 ? 0 : -1;
}

int Scale::load_model(const ModelBin& mb) {
  if (scale_data_size == -233 || scale_data_size == 0) return 0;
  scale_data = mb.load(scale_data_size, 1);
  if (scale_data.empty()) return -100;
  if (bias_term) {
    bias_data = mb.load(scale_data_size, 1);
    if (bias_data.empty()) return -100;
  }
  return 0;
}

int Scale::ScaleInPlace(Mat& m, const Mat& scale) const {
  const int groups = ChannelGroupCount(m);
  if ((int)ElementCount(scale) != groups) return -1;
  // When bias_term is set but no bias was loaded, only the scale is applied.
  const bool has_bias = bias_term && !bias_data.empty();
  if (has_bias && bias_data.w != groups) return -1;
  const float* s = scale;
  const float* b = has_bias ? (const float*)bias_data : nullptr;
  if (b) {
    ForEachInChannelGroups(m, [=](float x, int g) { return x * s[g] + b[g]; });
  } else {
    ForEachInChannelGroups(m, [=](float x, int g) { return x * s[g]; });
  }
  return 0;
}

int Scale::forward_inplace(Mat& m, const Option&) const { return ScaleInPlace(m, scale_data); }

int Scale::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const {
  if (bottom_blobs.size() != 2 || top_blobs.empty()) return -1;
  const Mat& scale = bottom_blobs[1];
  // ScaleInPlace reads the scales as a flat array, so a 3-D or 4-D scale blob with padding between
  // channels is rejected.
  if (scale.empty() || (scale.dims >= 3 && scale.cstep != (size_t)scale.w * scale.h * scale.d)) return -1;
  Mat& top = top_blobs[0];
  // The clone keeps the first bottom unmodified while the scaling runs in place on the copy.
  top = bottom_blobs[0].clone(opt.blob_allocator);
  if (top.empty()) return -100;
  return ScaleInPlace(top, scale);
}

DEFINE_LAYER_CREATOR(Scale)

}  // namespace ncnn
