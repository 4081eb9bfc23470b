// The first document family of the Chinese normaliser: passwords, room
// numbers, building seats, numbered codes, mission/ship/flight/train codes,
// order numbers and train numbers, each read with the keyword or letter that
// marks it. Case-sensitive, ASCII classes. Any thread may call; the functions
// never log the text they rewrite.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DOCUMENT_CODE_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DOCUMENT_CODE_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// The seven rules in order, each over the output of the one before.
std::string ApplyDocumentCodeRules(const std::string& text);
// Digits one by one (幺 for 1), "-" as 杠, every other byte copied.
std::string ReadOrderCode(const std::string& code);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DOCUMENT_CODE_RULES_H_
