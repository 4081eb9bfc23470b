// Reduces normalised English text to the alphabet the English G2P reads:
// ASCII letters, the marks ! ' , - . : ; ? and single spaces. Other
// characters go through the pack's Unicode mapping (accented letters and the
// like) or become word breaks; double quotation marks are dropped without a
// break. The output never begins or ends with a space and never holds two in
// a row.
//
// Made on the caller's stack for one conversion over a pack that outlives
// it; pure apart from the log, on the caller's thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_INPUT_SANITIZER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_INPUT_SANITIZER_H_

#include <string>

#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"

namespace tamrel::kelvora::tts {

class EnglishInputSanitizer {
 public:
  explicit EnglishInputSanitizer(const EnglishResourcePack* pack) : pack_(pack) {}

  // 0 on success; -1 for a null output, a missing or unloaded pack, or a
  // mapping that yields a character outside the alphabet (the output then
  // holds what came before); the UTF-8 decoder's code for invalid input.
  // Each failure is logged once.
  int Sanitize(const std::string& input, std::string* output) const;

 private:
  const EnglishResourcePack* pack_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_INPUT_SANITIZER_H_
