/*
 * Looks up embedding rows. load_param refuses int8 and requires the table size to equal num_output
 * * input_dim. load_model reads the table and the optional bias. forward writes one row of
 * num_output floats for each element of the bottom.
 */
#include "platform/ncnn/layer/embed.h"

#include <limits.h>
#include <string.h>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/layer/layer_shape.h"
#include "platform/ncnn/layer/layer_weights.h"

namespace ncnn {

Embed::Embed() : num_output(0), input_dim(0), bias_term(0), weight_data_size(0), int8_scale_term(0) {
  one_blob_only = true;
  support_inplace = false;
}

int Embed::load_param(const ParamDict& pd) {
  num_output = pd.get(0, 0);
  input_dim = pd.get(1, 0);
  bias_term = pd.get(2, 0);
  weight_data_size = pd.get(3, 0);
  int8_scale_term = pd.get(18, 0);
  if (int8_scale_term) {
    NCNN_LOGE("Embed int8 inference is not supported");
    return -1;
  }
  // The product is formed in 64 bits so that large sizes cannot wrap: num_output 512 and input_dim
  // 1000 require weight_data_size 512000.
  if (num_output < 0 || input_dim < 0 || (long long)num_output * input_dim != weight_data_size) return -1;
  return 0;
}

int Embed::load_model(const ModelBin& mb) {
  // A zero-size table loads nothing, which leaves weight_data empty, so forward will return -1.
  if (weight_data_size == 0) return 0;
  return LoadWeightAndBias(mb, weight_data_size, num_output, bias_term, &weight_data, &bias_data);
}

int Embed::forward(const Mat& bottom, Mat& top, const Option& opt) const {
  if (weight_data.empty() || bottom.elemsize != 4) return -1;
  const size_t words = ElementCount(bottom);
  // The top has one row per element, and Mat rows are indexed by int.
  if (words > INT_MAX) return -1;
  top.create(num_output, (int)words, 4u, opt.blob_allocator);
  if (top.empty()) return -100;
  const float* table = weight_data;
  const float* bias = bias_term ? (const float*)bias_data : nullptr;
  for (size_t i = 0; i < words; i++) {
    int word;
    // The element's 4 bytes are copied as an int, not converted from float. LogicalOffset maps the
    // i-th element to its place in storage.
    memcpy(&word, (const unsigned char*)bottom.data + LogicalOffset(bottom, i) * 4, 4);
    // Out-of-range indices are clamped: -3 reads row 0, and input_dim + 5 reads row input_dim - 1.
    if (word < 0) word = 0;
    if (word >= input_dim) word = input_dim - 1;
    const float* row = table + (size_t)word * num_output;
    float* out = top.row((int)i);
    // With bias_term off, 0 is added, so the row is copied as is.
    for (int o = 0; o < num_output; o++) out[o] = row[o] + (bias ? bias[o] : 0.f);
  }
  return 0;
}

DEFINE_LAYER_CREATOR(Embed)

}  // namespace ncnn
