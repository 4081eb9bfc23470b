// Compares a byte string with a NUL-terminated text, as the resource
// loaders compare their manifests with the texts they expect. Lives in the
// text core so both the common pack loader and the English resource pack
// share one definition.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_STRING_DIFFERS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_STRING_DIFFERS_H_

#include <string>

namespace tamrel::kelvora::tts {

// True when the lengths or the bytes differ; a null `text` is the empty text.
bool StringDiffersFromCString(const std::string& value, const char* text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_STRING_DIFFERS_H_
