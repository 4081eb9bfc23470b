// Creators of the built-in layers this runtime implements.
#ifndef PLATFORM_NCNN_LAYER_DECLARATIONS_H_
#define PLATFORM_NCNN_LAYER_DECLARATIONS_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

// Each function builds a layer of the type in its name. For StatisticsPooling, Swish, TanH,
// Threshold, Tile and UnaryOp, the definitions come from DEFINE_LAYER_CREATOR in those layers'
// source files. The order of these declarations has no effect.
Layer* AbsVal_layer_creator(void* userdata);
Layer* BatchNorm_layer_creator(void* userdata);
Layer* Bias_layer_creator(void* userdata);
Layer* BNLL_layer_creator(void* userdata);
Layer* Concat_layer_creator(void* userdata);
Layer* Convolution_layer_creator(void* userdata);
Layer* Crop_layer_creator(void* userdata);
Layer* Deconvolution_layer_creator(void* userdata);
Layer* Dropout_layer_creator(void* userdata);
Layer* Eltwise_layer_creator(void* userdata);
Layer* ELU_layer_creator(void* userdata);
Layer* Embed_layer_creator(void* userdata);
Layer* Exp_layer_creator(void* userdata);
Layer* Flatten_layer_creator(void* userdata);
Layer* InnerProduct_layer_creator(void* userdata);
Layer* Input_layer_creator(void* userdata);
Layer* Log_layer_creator(void* userdata);
Layer* MemoryData_layer_creator(void* userdata);
Layer* Pooling_layer_creator(void* userdata);
Layer* Power_layer_creator(void* userdata);
Layer* PReLU_layer_creator(void* userdata);
Layer* Reduction_layer_creator(void* userdata);
Layer* ReLU_layer_creator(void* userdata);
Layer* Reshape_layer_creator(void* userdata);
Layer* Scale_layer_creator(void* userdata);
Layer* Sigmoid_layer_creator(void* userdata);
Layer* Slice_layer_creator(void* userdata);
Layer* Softmax_layer_creator(void* userdata);
Layer* Split_layer_creator(void* userdata);
// The name must match the type exactly, case included: NCNN_LAYER(TanH) in the registry pastes the
// token into TanH_layer_creator and uses the string "TanH" as the type name.
Layer* TanH_layer_creator(void* userdata);
// The Threshold it makes starts with threshold 0, so before load_param it maps positive values to
// 1 and all others to 0.
Layer* Threshold_layer_creator(void* userdata);
// The Tile it makes starts with axis 0, tiles 1 and no repeats, so before load_param forward
// copies its input unchanged.
Layer* Tile_layer_creator(void* userdata);
Layer* RNN_layer_creator(void* userdata);
Layer* LSTM_layer_creator(void* userdata);
Layer* BinaryOp_layer_creator(void* userdata);
// The UnaryOp it makes starts with op_type 0, which applies ABS.
Layer* UnaryOp_layer_creator(void* userdata);
Layer* ConvolutionDepthWise_layer_creator(void* userdata);
Layer* Padding_layer_creator(void* userdata);
Layer* Squeeze_layer_creator(void* userdata);
Layer* ExpandDims_layer_creator(void* userdata);
Layer* Permute_layer_creator(void* userdata);
Layer* Interp_layer_creator(void* userdata);
Layer* DeconvolutionDepthWise_layer_creator(void* userdata);
Layer* InstanceNorm_layer_creator(void* userdata);
Layer* Clip_layer_creator(void* userdata);
Layer* Cast_layer_creator(void* userdata);
Layer* HardSigmoid_layer_creator(void* userdata);
Layer* SELU_layer_creator(void* userdata);
Layer* HardSwish_layer_creator(void* userdata);
Layer* Noop_layer_creator(void* userdata);
Layer* DeepCopy_layer_creator(void* userdata);
Layer* Mish_layer_creator(void* userdata);
// The StatisticsPooling it makes outputs means only until load_param reads a nonzero param 0.
Layer* StatisticsPooling_layer_creator(void* userdata);
// Swish, like TanH, works in place on its single blob.
Layer* Swish_layer_creator(void* userdata);
Layer* Gemm_layer_creator(void* userdata);
Layer* GroupNorm_layer_creator(void* userdata);
Layer* LayerNorm_layer_creator(void* userdata);
Layer* Softplus_layer_creator(void* userdata);
Layer* GRU_layer_creator(void* userdata);
Layer* GELU_layer_creator(void* userdata);
Layer* Convolution1D_layer_creator(void* userdata);
Layer* Pooling1D_layer_creator(void* userdata);
Layer* ConvolutionDepthWise1D_layer_creator(void* userdata);
Layer* MatMul_layer_creator(void* userdata);
Layer* Deconvolution1D_layer_creator(void* userdata);
Layer* DeconvolutionDepthWise1D_layer_creator(void* userdata);
Layer* GLU_layer_creator(void* userdata);
Layer* CumulativeSum_layer_creator(void* userdata);
Layer* Erf_layer_creator(void* userdata);
Layer* CELU_layer_creator(void* userdata);
Layer* Shrink_layer_creator(void* userdata);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECLARATIONS_H_
