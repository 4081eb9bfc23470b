// The last Chinese rule families: ordinals (第 + digits + a measure word) and
// every remaining number read as a cardinal. Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_ORDINAL_NUMBER_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_ORDINAL_NUMBER_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// 第N + one of 24 measure words: the cardinal without 两, or digit by digit
// for 号 with two or more digits and a leading 0.
std::string ApplyOrdinalRule(const std::string& text);
// Every number (optional "-", digits with an optional fraction, or a point
// and digits) read as a cardinal with 两; a number too large for 64 bits stays.
std::string ApplyPlainNumberRule(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_ORDINAL_NUMBER_RULES_H_
