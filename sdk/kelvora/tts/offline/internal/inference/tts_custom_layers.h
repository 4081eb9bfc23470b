// The layer types of the offline voice graphs that plain ncnn lacks, under
// the nine type names the graphs use for them.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_TTS_CUSTOM_LAYERS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_TTS_CUSTOM_LAYERS_H_

#include "platform/ncnn/net.h"

namespace tamrel::kelvora::tts {

// Registers the flip, the two relative-position conversions and the spline
// on `net` (no destroyer, no user data), each registration winning over a
// built-in layer of the same name. Registration results are not checked;
// false only for a null net.
bool RegisterTtsCustomLayers(ncnn::Net* net);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_TTS_CUSTOM_LAYERS_H_
