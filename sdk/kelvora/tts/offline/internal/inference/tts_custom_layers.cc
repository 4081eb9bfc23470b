/*
 * Registers the flip, the two relative-position layers and the spline creators on a net under
 * every type name a graph may use for them. The K and V layers and the spline each appear under
 * three names, and the flip under one. A graph needs these registrations before its param file is
 * loaded.
 */
#include "sdk/kelvora/tts/offline/internal/inference/tts_custom_layers.h"

#include "sdk/kelvora/tts/offline/internal/inference/flip_layer.h"
#include "sdk/kelvora/tts/offline/internal/inference/piecewise_rational_quadratic_transform_layer.h"
#include "sdk/kelvora/tts/offline/internal/inference/relative_position_embedding_layers.h"

namespace tamrel::kelvora::tts {

bool RegisterTtsCustomLayers(ncnn::Net* net) {
  // A null net is the only case that reports false.
  if (!net)
    return false;
  struct Registration {
    const char* type;
    ncnn::layer_creator_func creator;
  };
  // Several rows may share one creator, so each graph spelling of a layer gets the same
  // implementation.
  static constexpr Registration kLayers[] = {
      {"Flip", &FlipLayer_layer_creator},
      {"RelativePositionEmbedding", &RelativePositionEmbeddingKLayer_layer_creator},
      {"relative_embeddings_k_module", &RelativePositionEmbeddingKLayer_layer_creator},
      {"relative_embeddings_v_module", &RelativePositionEmbeddingVLayer_layer_creator},
      {"piper.train.vits.attentions.relative_embeddings_k_module",
       &RelativePositionEmbeddingKLayer_layer_creator},
      {"piper.train.vits.attentions.relative_embeddings_v_module",
       &RelativePositionEmbeddingVLayer_layer_creator},
      {"PiecewiseRationalQuadraticTransform", &PiecewiseRationalQuadraticTransformLayer_layer_creator},
      {"piecewise_rational_quadratic_transform_module",
       &PiecewiseRationalQuadraticTransformLayer_layer_creator},
      {"piper.train.vits.modules.piecewise_rational_quadratic_transform_module",
       &PiecewiseRationalQuadraticTransformLayer_layer_creator},
  };
  for (const Registration& layer : kLayers)
    net->register_custom_layer(layer.type, layer.creator, nullptr, nullptr);
  return true;
}

}  // namespace tamrel::kelvora::tts
