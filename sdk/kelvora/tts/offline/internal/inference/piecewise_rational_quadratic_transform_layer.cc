#include "sdk/kelvora/tts/offline/internal/inference/piecewise_rational_quadratic_transform_layer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tamrel::kelvora::tts {
namespace {

constexpr int kBins = 10;
constexpr float kTailBound = 5.0f;
constexpr float kMinBinWidth = 0.001f;
constexpr float kMinBinHeight = 0.001f;
constexpr float kMinDerivative = 0.001f;
// 1/sqrt(192): the graph leaves the scaling of its projection to the layer.
constexpr float kParameterScale = 0.07216878f;
// Becomes 1 after the softplus below.
constexpr float kOuterDerivative = 0.5397424697875977f;

float Softplus(float u) {
  return u > 0.0f ? u + std::log(1.0f + std::exp(-u)) : std::log(1.0f + std::exp(u));
}

// The knots of 10 bins over [-5, 5] from unnormalised sizes: softmax, floor
// of 0.001 a bin, cumulative sum.
void Knots(const float* unnormalised, float* knots) {
  float scaled[kBins];
  float largest = unnormalised[0] * kParameterScale;
  for (int k = 0; k < kBins; ++k) {
    scaled[k] = unnormalised[k] * kParameterScale;
    largest = std::max(largest, scaled[k]);
  }
  float sum = 0.0f;
  for (int k = 0; k < kBins; ++k) {
    scaled[k] = std::exp(scaled[k] - largest);
    sum += scaled[k];
  }
  const float scale = 1.0f - kMinBinWidth * kBins;
  float cumulative = 0.0f;
  knots[0] = -kTailBound;
  for (int k = 1; k < kBins; ++k) {
    cumulative += kMinBinWidth + scale * (scaled[k - 1] / sum);
    knots[k] = 2.0f * kTailBound * cumulative - kTailBound;
  }
  knots[kBins] = kTailBound;
}

// The inverse spline of one value in [-5, 5] under its parameter row.
float InverseSpline(const float* row, float x, float outer_derivative) {
  float cumwidths[kBins + 1];
  float cumheights[kBins + 1];
  Knots(row, cumwidths);
  Knots(row + kBins, cumheights);
  const int idx = std::clamp(
      static_cast<int>(std::upper_bound(cumheights, cumheights + kBins + 1, x) - cumheights), 1,
      kBins);
  const int b = idx - 1;
  // Only the bin's two derivatives are needed; the outer ones are fixed.
  const float* inner = row + 2 * kBins - 1;  // inner[k] is derivative k, 1 <= k <= 9
  const float d0 = b == 0 ? outer_derivative : kMinDerivative + Softplus(inner[b]);
  const float d1 = b + 1 == kBins ? outer_derivative : kMinDerivative + Softplus(inner[b + 1]);

  const float w = cumwidths[b + 1] - cumwidths[b];
  const float h = cumheights[b + 1] - cumheights[b];
  const float delta = h / w;
  const float t = x - cumheights[b];
  const float s = d0 + d1 - 2.0f * delta;
  const float qa = h * (delta - d0) + t * s;
  const float qb = h * d0 - t * s;
  const float qc = -delta * t;
  const float disc = std::max(qb * qb - 4.0f * qa * qc, 0.0f);
  const float root = 2.0f * qc / (-qb - std::sqrt(disc));
  return root * w + cumwidths[b];
}

}  // namespace

PiecewiseRationalQuadraticTransformLayer::PiecewiseRationalQuadraticTransformLayer() {
  one_blob_only = false;
}

int PiecewiseRationalQuadraticTransformLayer::forward(const std::vector<ncnn::Mat>& bottom_blobs,
                                                      std::vector<ncnn::Mat>& top_blobs,
                                                      const ncnn::Option& /*opt*/) const {
  if (bottom_blobs.size() != 2 || top_blobs.size() != 1)
    return -1;
  const ncnn::Mat& parameters = bottom_blobs[0];
  const ncnn::Mat& values = bottom_blobs[1];
  const int n = values.w;
  const size_t stride = static_cast<size_t>(parameters.w);
  // Rows are read at a stride of w across the whole blob.
  const size_t rows = stride > 0 ? parameters.total() / stride : 0;
  if (n > 0 && (stride < kParametersPerValue || rows < static_cast<size_t>(n) ||
                static_cast<size_t>(n) > values.total()))
    return -1;
  ncnn::Mat& top = top_blobs[0];
  top = values.clone();
  if (n > 0 && (!top.data || top.empty()))
    return -100;
  const float outer_derivative = kMinDerivative + Softplus(kOuterDerivative);
  const float* parameter_rows = parameters;
  float* out = top;
  for (int i = 0; i < n; ++i) {
    const float x = out[i];
    if (x < -kTailBound || x > kTailBound)
      continue;
    out[i] = InverseSpline(parameter_rows + static_cast<size_t>(i) * stride, x, outer_derivative);
  }
  return 0;
}

DEFINE_LAYER_CREATOR(PiecewiseRationalQuadraticTransformLayer)

}  // namespace tamrel::kelvora::tts
