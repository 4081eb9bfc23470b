// The base of every layer, built-in or custom.
//
// A layer is made by a creator, configured once (load_param, load_model,
// create_pipeline) on the loading thread and then only read: forward() is
// const and may run on several extractors at once. Layer objects come from
// the runtime's malloc hook and go back to its free hook (operator new and
// delete below), custom layers of other code included; a refused block makes
// `new` give null.
//
// forward() returns 0, -100 when a tensor cannot be allocated, or another
// non-zero code for bad input. Outputs are made with opt.blob_allocator.
#ifndef PLATFORM_NCNN_LAYER_H_
#define PLATFORM_NCNN_LAYER_H_

#include <stddef.h>

#include <vector>

#include "platform/ncnn/hook_allocator.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/modelbin.h"
#include "platform/ncnn/option.h"
#include "platform/ncnn/paramdict.h"

namespace ncnn {

class Layer {
 public:
  Layer();
  virtual ~Layer();

  // Reads the layer's parameters; 0 on success.
  virtual int load_param(const ParamDict& pd);
  // Reads the layer's weights; 0 on success.
  virtual int load_model(const ModelBin& mb);
  // Derives what forward needs from parameters and weights; may run again
  // after destroy_pipeline (for a layer that gave up its loaded weights for
  // a packed copy in light mode, once load_model has run again).
  virtual int create_pipeline(const Option& opt);
  virtual int destroy_pipeline(const Option& opt);

  // One bottom and one top.
  bool one_blob_only;
  // forward_inplace works on the bottom itself.
  bool support_inplace;
  bool support_vulkan;
  bool support_packing;
  bool support_bf16_storage;
  bool support_fp16_storage;
  bool support_int8_storage;
  bool support_image_storage;
  bool support_tensor_storage;
  bool support_reserved_00;
  bool support_reserved_0;
  bool support_reserved_1;
  bool support_reserved_2;
  bool support_reserved_3;
  bool support_reserved_4;
  bool support_reserved_5;
  bool support_reserved_6;
  bool support_reserved_7;
  bool support_reserved_8;
  bool support_reserved_9;

  // The default forward copies the bottoms and runs forward_inplace when
  // support_inplace is set, and fails (-1) otherwise.
  virtual int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
                      const Option& opt) const;
  virtual int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;
  // Default: -1.
  virtual int forward_inplace(std::vector<Mat>& bottom_top_blobs, const Option& opt) const;
  virtual int forward_inplace(Mat& bottom_top_blob, const Option& opt) const;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* ptr) noexcept;

  void* userdata;
  // Index in the built-in registry, or -1.
  int typeindex;
  HookString type;
  HookString name;
  HookVector<int> bottoms;
  HookVector<int> tops;
  // Shapes from the graph's output shape hints (no data).
  HookVector<Mat> bottom_shapes;
  HookVector<Mat> top_shapes;
  // Parameter 31 of the graph.
  int featmask;
};

typedef Layer* (*layer_creator_func)(void* userdata);
typedef void (*layer_destroyer_func)(Layer* layer, void* userdata);

struct layer_registry_entry {
  const char* name;
  // Null for a built-in type this runtime does not implement.
  layer_creator_func creator;
};

// The built-in type's index in the registry, or -1.
int layer_to_index(const char* type);
// A new built-in layer, or null for an unknown or unimplemented type (or a
// refused block).
Layer* create_layer(const char* type);
Layer* create_layer(int index);

// The built-in registry, in ncnn's order.
const layer_registry_entry* layer_registry();
int layer_registry_entry_count();

#define DEFINE_LAYER_CREATOR(name) \
  ::ncnn::Layer* name##_layer_creator(void* /*userdata*/) { return new name; }

}  // namespace ncnn

#endif  // PLATFORM_NCNN_LAYER_H_
