// Rule families of the Chinese text normaliser for dates, clock times and
// temperatures. Each runs its rules in order through the rule engine and
// returns the rewritten text; none fails. Any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DATE_TIME_RULES_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DATE_TIME_RULES_H_

#include <string>

namespace tamrel::kelvora::tts {

// Dates with 年 (two- or four-digit year, optional month and day with 日 or
// 号), then numeric dates with two separators of "-", " ", "/" or ".". The
// year is read digit by digit.
std::string ApplyDateRules(const std::string& text);
// Ranges of clock times, then single clock times (h:mm[:ss]).
std::string ApplyTimeRules(const std::string& text);
// Ranges of temperatures, then single temperatures; "度" stays 度, every
// other unit reads 摄氏度. A "-" before the digits is always a minus sign.
std::string ApplyTemperatureRules(const std::string& text);

// The hour, 点, then the minute with 分 and the second with 秒 when they
// read non-empty (ReadMinuteOrSecond).
std::string ReadClockTime(const std::string& hour, const std::string& minute,
                          const std::string& second);
// Empty for all zeros or nothing; otherwise the number without its leading
// zeros, after 零 when any were dropped (05 零五, 30 三十).
std::string ReadMinuteOrSecond(const std::string& digits);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_DATE_TIME_RULES_H_
