// Fast kernels of the convolution family, on the same views as the
// reference kernels (convolution_kernels.h), reading the input's pads where
// they lie: depthwise convolutions as direct loops over each channel
// (depthwise_kernels.h), the others as the weights times the
// input's column matrix, which Sgemm gathers block by block as it packs
// (the input channels themselves for 1x1 kernels at stride 1), transposed
// convolutions as the weights' rows per output tap times the input rows,
// each output row then summing the taps that land on it, block of rows by
// block while the block's taps stay in cache. Channels, columns or output
// rows are split over the threads. 0, or -100 when scratch memory cannot be
// had.
#ifndef PLATFORM_NCNN_LAYER_CONVOLUTION_FAST_H_
#define PLATFORM_NCNN_LAYER_CONVOLUTION_FAST_H_

#include "platform/ncnn/layer/convolution_kernels.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/option.h"
#include "platform/ncnn/sgemm.h"

namespace ncnn {

// The left operand per group: `rows` (row-major, groups one after another)
// when set, else `packed` (packed_weights.h, group g in row g).
struct SgemmWeights {
  const float* rows;
  const Mat* packed;
};

// The pads of an input that is not padded yet: `left` columns and `top`
// rows of `value` before it (those after it follow from the output's size).
struct ConvolutionPads {
  int left = 0, top = 0;
  float value = 0.f;
};

// Activations the product applies as it stores its tiles: none, ReLU or
// leaky ReLU (`slope`).
struct TileActivation {
  bool relu = false;
  bool leaky = false;
  float slope = 0.f;
};

// Weights [outch][inch / group][kernel_h][kernel_w] (depthwise: as rows
// only); `act` after the bias.
int ConvolutionFast(const PlaneView& in, const ConvolutionPads& pads, const MutablePlaneView& out,
                    const SgemmWeights& w, const float* bias, const KernelShape& k, const TileActivation& act,
                    KernelPath path, const Option& opt);

// The part of a transposed convolution's full output (full_w x full_h)
// that its top keeps: from column cut_w and row cut_h on, as wide and high
// as the top; what lies beyond the full output holds the bias alone.
struct DeconvolutionCrop {
  int full_w, full_h;
  int cut_w, cut_h;
};

// Writes the top `out` directly, the fused activation (fused_activation.h)
// applied per channel. Weights per group as rows (oq, ky, kx) of
// inch / group values.
int DeconvolutionFast(const PlaneView& in, const MutablePlaneView& out, const DeconvolutionCrop& crop,
                      const SgemmWeights& w, const float* bias, const KernelShape& k, int activation_type,
                      const Mat& activation_params, KernelPath path, const Option& opt);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_CONVOLUTION_FAST_H_
