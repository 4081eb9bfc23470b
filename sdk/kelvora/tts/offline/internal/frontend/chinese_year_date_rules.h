// Document families of the Chinese normaliser for years (ranges, 届, 年代,
// 后, 世纪) and month-day dates (M月D日, M月D号, MM/DD). Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_YEAR_DATE_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_YEAR_DATE_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// The six year rules in order.
std::string ApplyYearRules(const std::string& text);
// The two month-day rules in order. A date whose month follows "N年" or
// "N/" is left alone, even when those bytes lie before the search start.
std::string ApplyMonthDayRules(const std::string& text);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_YEAR_DATE_RULES_H_
