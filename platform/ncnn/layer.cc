/*
 * Supplies what every layer starts with. The loading and pipeline steps succeed and do nothing,
 * and forward copies the bottom and runs forward_inplace for layers that set support_inplace.
 * Layer objects live in runtime hook blocks, and built-in layers are made by name or by registry
 * index. create_layer(const char*) finds the index with layer_to_index and goes through
 * create_layer(int), which records that index in typeindex.
 */
#include "platform/ncnn/layer.h"

#include <string.h>

#include "platform/ncnn/hooks.h"

namespace ncnn {

// Every capability flag starts false, and subclass constructors set the ones they support.
// typeindex stays -1 unless create_layer records a registry index.
Layer::Layer()
    : one_blob_only(false),
      support_inplace(false),
      support_vulkan(false),
      support_packing(false),
      support_bf16_storage(false),
      support_fp16_storage(false),
      support_int8_storage(false),
      support_image_storage(false),
      support_tensor_storage(false),
      support_reserved_00(false),
      support_reserved_0(false),
      support_reserved_1(false),
      support_reserved_2(false),
      support_reserved_3(false),
      support_reserved_4(false),
      support_reserved_5(false),
      support_reserved_6(false),
      support_reserved_7(false),
      support_reserved_8(false),
      support_reserved_9(false),
      userdata(0),
      typeindex(-1),
      featmask(0) {}

Layer::~Layer() = default;

int Layer::load_param(const ParamDict&) { return 0; }
int Layer::load_model(const ModelBin&) { return 0; }
int Layer::create_pipeline(const Option&) { return 0; }
int Layer::destroy_pipeline(const Option&) { return 0; }

int Layer::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
                   const Option& opt) const {
  if (!support_inplace) return -1;
  top_blobs.resize(bottom_blobs.size());
  for (size_t i = 0; i < bottom_blobs.size(); i++) {
    // Cloning leaves the bottom untouched for its other readers. An empty clone of a non-empty
    // bottom means the allocator refused, reported as -100; an empty bottom simply clones to
    // empty.
    top_blobs[i] = bottom_blobs[i].clone(opt.blob_allocator);
    if (top_blobs[i].empty() && !bottom_blobs[i].empty()) return -100;
  }
  return forward_inplace(top_blobs, opt);
}

int Layer::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const {
  if (!support_inplace) return -1;
  top_blob = bottom_blob.clone(opt.blob_allocator);
  if (top_blob.empty() && !bottom_blob.empty()) return -100;
  return forward_inplace(top_blob, opt);
}

int Layer::forward_inplace(std::vector<Mat>&, const Option&) const { return -1; }
int Layer::forward_inplace(Mat&, const Option&) const { return -1; }

// Because this operator new is noexcept, `new` gives null on a refused hook block instead of
// throwing, and create_layer checks for that.
void* Layer::operator new(size_t size) noexcept { return NcnnHookMalloc(size); }
void Layer::operator delete(void* ptr) noexcept { NcnnHookFree(ptr); }

int layer_to_index(const char* type) {
  const layer_registry_entry* registry = layer_registry();
  // Linear search by exact name; the first matching entry wins.
  for (int i = 0; i < layer_registry_entry_count(); i++) {
    if (strcmp(type, registry[i].name) == 0) return i;
  }
  return -1;
}

Layer* create_layer(const char* type) {
  const int index = layer_to_index(type);
  return index < 0 ? nullptr : create_layer(index);
}

Layer* create_layer(int index) {
  if (index < 0 || index >= layer_registry_entry_count()) return nullptr;
  const layer_creator_func creator = layer_registry()[index].creator;
  // A registered name with no creator is a type this runtime does not implement.
  if (!creator) return nullptr;
  Layer* layer = creator(nullptr);
  if (!layer) return nullptr;
  layer->typeindex = index;
  return layer;
}

}  // namespace ncnn
