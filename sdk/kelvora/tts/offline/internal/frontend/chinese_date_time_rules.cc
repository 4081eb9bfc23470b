/*
 * Reads dates, clock times and temperatures as Chinese by rewriting the text with two regex passes
 * per family. The more specific pattern runs first and the simpler one runs over its output: dates
 * with 年 before numeric dates, and ranges before single values, so a range is read through one
 * match. Each replacement rebuilds the matched text from its groups, with numbers read by the
 * shared number-reading helpers. ReadClockTime and ReadMinuteOrSecond serve both time passes.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_date_time_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

namespace {

// A year reads digit by digit, 1 as 一.
std::string ReadYear(const std::string& digits) {
  return ReadDigits(digits, false) + "年";
}

std::string TemperatureUnit(const std::string& unit) {
  return unit == "度" ? "度" : "摄氏度";
}

}  // namespace

std::string ApplyDateRules(const std::string& text) {
  std::string out = RegexReplaceAll(text, GetRuleRegex(RulePattern::kDateWithYear),
                                    [](const RuleMatch& match) {
                                      // Group 1 is copied unchanged before the year. Month and day
                                      // are appended only when their groups matched, and the day
                                      // keeps its own marker from group 5 (日 or 号, as written).
                                      std::string reading = match.Group(1) + ReadYear(match.Group(2));
                                      if (match.Matched(3))
                                        reading += ReadNumber(match.Group(3)) + "月";
                                      if (match.Matched(4))
                                        reading += ReadNumber(match.Group(4)) + match.Group(5);
                                      return reading;
                                    });
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kNumericDate), [](const RuleMatch& match) {
    return match.Group(1) + ReadYear(match.Group(2)) + ReadNumber(match.Group(3)) + "月" +
           ReadNumber(match.Group(4)) + "日";
  });
}

std::string ApplyTimeRules(const std::string& text) {
  // Each end of a range goes through ReadClockTime with its own hour, minute and second groups,
  // and the two ends are joined by 到.
  std::string out = RegexReplaceAll(
      text, GetRuleRegex(RulePattern::kClockTimeRange), [](const RuleMatch& match) {
        return match.Group(1) + ReadClockTime(match.Group(2), match.Group(3), match.Group(4)) +
               "到" + ReadClockTime(match.Group(5), match.Group(6), match.Group(7));
      });
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kClockTime), [](const RuleMatch& match) {
    return match.Group(1) + ReadClockTime(match.Group(2), match.Group(3), match.Group(4));
  });
}

std::string ApplyTemperatureRules(const std::string& text) {
  std::string out = RegexReplaceAll(
      text, GetRuleRegex(RulePattern::kTemperatureRange), [](const RuleMatch& match) {
        return ReadNumberWithLiang(match.Group(1)) + "到" + ReadNumberWithLiang(match.Group(2)) +
               TemperatureUnit(match.Group(3));
      });
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kTemperature), [](const RuleMatch& match) {
    // Only a captured "-" gives 负. Any other value of group 1 adds nothing.
    return (match.Group(1) == "-" ? "负" : "") + ReadNumberWithLiang(match.Group(2)) +
           TemperatureUnit(match.Group(3));
  });
}

std::string ReadClockTime(const std::string& hour, const std::string& minute,
                          const std::string& second) {
  // The hour is always read and followed by 点. A minute or second is dropped, unit included, when
  // it is all zeros: hour 8, minute 05, second 00 gives the hour, 点, 零五, then 分, and nothing for
  // the seconds.
  std::string reading = ReadNumber(hour) + "点";
  if (const std::string minutes = ReadMinuteOrSecond(minute); !minutes.empty())
    reading += minutes + "分";
  if (const std::string seconds = ReadMinuteOrSecond(second); !seconds.empty())
    reading += seconds + "秒";
  return reading;
}

std::string ReadMinuteOrSecond(const std::string& digits) {
  // For "05", first is 1, so 零 precedes the reading of "5". For "30", first is 0, so no 零 is
  // added. For "00" or "", npos returns empty.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos)
    return std::string();
  return (first > 0 ? "零" : "") + ReadNumber(digits.substr(first));
}

}  // namespace tamrel::kelvora::tts
