// Document families of the Chinese normaliser for body heights (1米75) and
// game terms (经验值+N, CD Ns, Lv.N). Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_HEIGHT_GAME_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_HEIGHT_GAME_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// One digit of metres, 米, one or two digits of centimetres read one by one;
// 二 (not 两) before 米.
std::string ApplyHeightRule(const std::string& text);
// Experience gains, cool-down seconds, then levels (caseless "Lv").
std::string ApplyGameTermRules(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_HEIGHT_GAME_RULES_H_
