// Document families of the Chinese normaliser for durations written h:mm:ss
// after a keyword, and ratios, scores and point pairs written a:b or a/b.
// Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DURATION_RATIO_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DURATION_RATIO_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// A duration after 剩余时间, 倒计时, 时长, 用时 or 耗时: 小时 分 秒 fields,
// zero fields left out, 零秒 when all are zero.
std::string ApplyDurationRule(const std::string& text);
// Ratios and scores after a keyword, HP/MP pairs, then 以 a:b 战胜/击败/获胜;
// each pair read a 比 b.
std::string ApplyRatioRules(const std::string& text);
// The field without its leading zeros, read as a cardinal with 两, then
// `unit`; empty when nothing but zeros is left.
std::string ReadDurationField(const std::string& digits, const std::string& unit);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DURATION_RATIO_RULES_H_
