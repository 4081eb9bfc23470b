// Creators of the built-in layers this runtime implements.
#ifndef PLATFORM_NCNN_LAYER_DECLARATIONS_H_
#define PLATFORM_NCNN_LAYER_DECLARATIONS_H_

#include "platform/ncnn/layer.h"

namespace ncnn {

Layer* Dropout_layer_creator(void* userdata);
Layer* Input_layer_creator(void* userdata);
Layer* MemoryData_layer_creator(void* userdata);
Layer* Split_layer_creator(void* userdata);
Layer* Noop_layer_creator(void* userdata);

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_DECLARATIONS_H_
