// The built-in layer registry: the 104 type names in ncnn's order, with a
// creator for each type this runtime implements.
#include "platform/ncnn/layer.h"
#include "platform/ncnn/layer_declarations.h"

namespace ncnn {
namespace {

#define NCNN_LAYER(name) {#name, name##_layer_creator},
#define NCNN_LAYER_NOT_IMPLEMENTED(name) {#name, nullptr},

// Plain data: nothing to construct or destroy at start-up or exit.
const layer_registry_entry kLayerRegistry[] = {
#include "platform/ncnn/layer_registry.inc"
};

#undef NCNN_LAYER
#undef NCNN_LAYER_NOT_IMPLEMENTED

static_assert(sizeof(kLayerRegistry) / sizeof(kLayerRegistry[0]) == 104, "ncnn has 104 built-in types");

}  // namespace

const layer_registry_entry* layer_registry() { return kLayerRegistry; }

int layer_registry_entry_count() { return (int)(sizeof(kLayerRegistry) / sizeof(kLayerRegistry[0])); }

}  // namespace ncnn
