// The first, language-independent step over a text to be synthesised: one
// spelling of line breaks, spaces, ellipses, dashes, apostrophes and
// full-width ASCII, so that the later steps meet only that one. No state; any
// thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_COMMON_TEXT_NORMALIZER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_COMMON_TEXT_NORMALIZER_H_

#include <string>

namespace tamrel::kelvora::tts {

class CommonTextNormalizer {
 public:
  // 0 with `normalized` replaced; -1 for a null `normalized` (logged); the
  // decoder's result when the text is not valid UTF-8, `normalized` then
  // left empty. The text itself is never rejected.
  int Normalize(const std::string& text, std::string* normalized) const;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_COMMON_TEXT_NORMALIZER_H_
