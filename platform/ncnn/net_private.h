// The inside of a Net, shared by the network and its extractors.
#ifndef PLATFORM_NCNN_NET_PRIVATE_H_
#define PLATFORM_NCNN_NET_PRIVATE_H_

#include <mutex>
#include <vector>

#include "platform/ncnn/blob.h"
#include "platform/ncnn/hook_allocator.h"
#include "platform/ncnn/layer.h"
#include "platform/ncnn/layer_type.h"
#include "platform/ncnn/net.h"

namespace ncnn {

class NetPrivate;

// The state of one forward pass. Networks keep the ones their extractors
// gave back and hand them to later extractors, so repeated passes take no
// new block from the hooks.
class ExtractorPrivate {
 public:
  NetPrivate* owner = nullptr;
  const Net* net = nullptr;
  Option opt;
  HookVector<Mat> blob_mats;
  // 1 for blobs fed with input(): never computed, released or changed.
  HookVector<unsigned char> fed;
  HookVector<int> pending_layers;
  std::vector<Mat> bottom_scratch;
  std::vector<Mat> top_scratch;
};

struct LayerRegistration {
  HookString name;
  layer_creator_func creator;
  layer_destroyer_func destroyer;
  void* userdata;
};

struct LayerOwner {
  layer_destroyer_func destroyer;
  void* userdata;
};

class NetPrivate {
 public:
  ~NetPrivate() {
    for (ExtractorPrivate* spare : spare_extractors) DeleteInHookBlock(spare);
    DeleteInHookBlock(local_blob_allocator);
    DeleteInHookBlock(local_workspace_allocator);
  }

  // A pass state sized for `blob_count` blobs, all empty; null when memory
  // runs out.
  ExtractorPrivate* TakeExtractor(const Net* net, size_t blob_count);
  // Gives a pass state back (its blobs are released).
  void KeepExtractor(ExtractorPrivate* pass);

  HookVector<Layer*> layers;
  HookVector<LayerOwner> owners;
  HookVector<Blob> blobs;
  std::vector<int> input_indexes;
  std::vector<int> output_indexes;
  std::vector<const char*> input_names;
  std::vector<const char*> output_names;
  HookVector<LayerRegistration> custom_layers;
  HookVector<LayerRegistration> overriding_layers;
  unsigned char* weight_image = nullptr;
  size_t weight_image_size = 0;
  PoolAllocator* local_blob_allocator = nullptr;
  PoolAllocator* local_workspace_allocator = nullptr;
  // Extractors of any thread take and give back pass states.
  std::mutex spare_lock;
  HookVector<ExtractorPrivate*> spare_extractors;

  int FindBlob(const char* name) const {
    for (size_t i = 0; i < blobs.size(); i++) {
      if (blobs[i].name == name) return (int)i;
    }
    return -1;
  }

  // Null with *refused set when the creator gave no layer.
  Layer* CreateLayer(const char* type, LayerOwner* owner, bool* refused) const {
    *owner = LayerOwner{nullptr, nullptr};
    *refused = false;
    for (const LayerRegistration& r : overriding_layers) {
      if (r.name != type) continue;
      Layer* layer = r.creator(r.userdata);
      if (!layer) {
        *refused = true;
        return nullptr;
      }
      layer->typeindex = layer_to_index(type);
      *owner = LayerOwner{r.destroyer, r.userdata};
      return layer;
    }
    const int index = layer_to_index(type);
    if (index >= 0 && layer_registry()[index].creator) {
      Layer* layer = create_layer(index);
      *refused = layer == nullptr;
      return layer;
    }
    for (size_t i = 0; i < custom_layers.size(); i++) {
      const LayerRegistration& r = custom_layers[i];
      if (r.name != type) continue;
      Layer* layer = r.creator(r.userdata);
      if (!layer) {
        *refused = true;
        return nullptr;
      }
      layer->typeindex = (int)i | LayerType::CustomBit;
      *owner = LayerOwner{r.destroyer, r.userdata};
      return layer;
    }
    return nullptr;
  }

  static void DestroyLayer(Layer* layer, const LayerOwner& owner, const Option& opt) {
    if (!layer) return;
    layer->destroy_pipeline(opt);
    if (owner.destroyer) {
      owner.destroyer(layer, owner.userdata);
    } else {
      delete layer;
    }
  }

  void Clear(const Option& opt) {
    for (size_t i = 0; i < layers.size(); i++) {
      DestroyLayer(layers[i], i < owners.size() ? owners[i] : LayerOwner{nullptr, nullptr}, opt);
    }
    HookVector<Layer*>().swap(layers);
    HookVector<LayerOwner>().swap(owners);
    HookVector<Blob>().swap(blobs);
    std::vector<int>().swap(input_indexes);
    std::vector<int>().swap(output_indexes);
    std::vector<const char*>().swap(input_names);
    std::vector<const char*>().swap(output_names);
    fastFree(weight_image);
    weight_image = nullptr;
    weight_image_size = 0;
    if (local_blob_allocator) local_blob_allocator->clear();
    if (local_workspace_allocator) local_workspace_allocator->clear();
  }

  void UpdateInputOutputIndexes() {
    input_indexes.clear();
    output_indexes.clear();
    input_names.clear();
    output_names.clear();
    for (const Layer* layer : layers) {
      if (!layer || layer->type != "Input") continue;
      for (int top : layer->tops) {
        input_indexes.push_back(top);
        input_names.push_back(blobs[top].name.c_str());
      }
    }
    for (size_t i = 0; i < blobs.size(); i++) {
      if (blobs[i].producer != -1 && blobs[i].consumer == -1) {
        output_indexes.push_back((int)i);
        output_names.push_back(blobs[i].name.c_str());
      }
    }
  }

  // Applies parameter 30 to the layer's tops; false when the hints do not
  // describe one shape per top.
  bool ApplyShapeHints(Layer* layer, const ParamDict& pd);

  // Reads one bottom or top name of layer `layer_index` and gives its blob
  // (made when needed); -1, logged, when the text ends or the header's blob
  // count is used up.
  int ReadBlobName(const DataReader& dr, bool is_bottom, int layer_index, const char* layer_name, int blob_count);
  int LoadParam(Net& net, const DataReader& dr, ParamLineReader& reader);
  int LoadModel(const DataReader& dr, const Option& opt);
  void MakeLocalPools(const Option& opt);
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_NET_PRIVATE_H_
