// Loading the weight-and-bias pair most weighted layers start with.
#ifndef PLATFORM_NCNN_LAYER_LAYER_WEIGHTS_H_
#define PLATFORM_NCNN_LAYER_LAYER_WEIGHTS_H_

#include "platform/ncnn/mat.h"
#include "platform/ncnn/modelbin.h"

namespace ncnn {

// The weights (a type-0 load of weight_size) and, with bias_term, the bias
// (raw, bias_size). 0, or -100 when either cannot be loaded.
int LoadWeightAndBias(const ModelBin& mb, int weight_size, int bias_size, bool bias_term, Mat* weight, Mat* bias);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_LAYER_WEIGHTS_H_
