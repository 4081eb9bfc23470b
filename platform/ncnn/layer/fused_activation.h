// The activations layers may fuse into their output (activation_type and
// activation_params of InnerProduct, the convolutions and deconvolutions):
// 0 none, 1 ReLU, 2 leaky ReLU (slope), 3 clip (min, max), 4 sigmoid,
// 5 mish, 6 hard swish (alpha, beta).
#ifndef PLATFORM_NCNN_LAYER_FUSED_ACTIVATION_H_
#define PLATFORM_NCNN_LAYER_FUSED_ACTIVATION_H_

#include <stddef.h>

#include "platform/ncnn/mat.h"

namespace ncnn {

// True when the type is known and has the parameters it needs.
bool FusedActivationValid(int type, const Mat& params);

// Applies the activation to n contiguous values.
void ApplyFusedActivation(float* p, size_t n, int type, const Mat& params);

// Applies it to every element of a tensor.
void ApplyFusedActivation(Mat& m, int type, const Mat& params);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_FUSED_ACTIVATION_H_
