// Rule families of the Chinese text normaliser for dotted numbers (version
// numbers, addresses), fractions and percentages, and ranges. Each returns
// the rewritten text; none fails. A "-" directly before digits is always a
// minus sign. Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_NUMBER_FORM_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_NUMBER_FORM_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// Numbers with two or more dots, read digit by digit with 点.
std::string ApplyDottedNumberRule(const std::string& text);
// Fractions a/b (b 分之 a, the minus after 分之), then percentages with "%"
// or "％".
std::string ApplyFractionPercentRules(const std::string& text);
// a-b with "~", "～", "-", "–" or "—": a 到 b.
std::string ApplyRangeRule(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_NUMBER_FORM_RULES_H_
