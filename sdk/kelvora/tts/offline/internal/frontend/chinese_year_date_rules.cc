/*
 * Rewrites the digits of Chinese year and month-day expressions into spoken readings and keeps the
 * text around each number as it was matched. ApplyYearRules passes a table of six pattern and
 * callback pairs to ApplyRuleFamily. ApplyMonthDayRules runs two RegexReplaceAll passes, and the
 * slash pass works on the output of the M月D pass.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_year_date_rules.h"

#include <string_view>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsDigitByte(char byte) {
  return byte >= '0' && byte <= '9';
}

// Whether the bytes of the rewritten text just before `position` are
// `marker` preceded by an ASCII digit.
bool FollowsDigitAnd(const std::string& text, size_t position, std::string_view marker) {
  // The marker and one digit byte must fit before `position`; without this check the unsigned
  // subtractions below would wrap around.
  if (position < marker.size() + 1)
    return false;
  return std::string_view(text).substr(position - marker.size(), marker.size()) == marker &&
         IsDigitByte(text[position - marker.size() - 1]);
}

}  // namespace

std::string ApplyYearRules(const std::string& text) {
  // The table is built once. Most callbacks keep groups 1 and 3 and convert only group 2. Years,
  // classes and generations are read digit by digit through ReadDigits, while decades and
  // centuries are read as numbers through ReadNumberWithLiang.
  static constexpr FamilyRule kRules[] = {
      {RulePattern::kYearRange,
       [](const RuleMatch& m) {
         // Both years of a range are read digit by digit, then joined with 到 and closed with 年.
         return m.Group(1) + ReadDigits(m.Group(2), false) + "到" + ReadDigits(m.Group(3), false) +
                "年";
       }},
      {RulePattern::kGraduatingClass,
       [](const RuleMatch& m) { return m.Group(1) + ReadDigits(m.Group(2), false) + m.Group(3); }},
      {RulePattern::kFourDigitDecade,
       [](const RuleMatch& m) { return m.Group(1) + ReadDigits(m.Group(2), false) + m.Group(3); }},
      {RulePattern::kTwoDigitDecade,
       [](const RuleMatch& m) { return m.Group(1) + ReadNumberWithLiang(m.Group(2)) + m.Group(3); }},
      {RulePattern::kGeneration,
       [](const RuleMatch& m) { return m.Group(1) + ReadDigits(m.Group(2), false) + m.Group(3); }},
      {RulePattern::kCentury,
       [](const RuleMatch& m) { return m.Group(1) + ReadNumberWithLiang(m.Group(2)) + m.Group(3); }},
  };
  return ApplyRuleFamily(text, kRules);
}

std::string ApplyMonthDayRules(const std::string& text) {
  // Each callback reads the text its rule rewrites through the match, at the
  // month's offset in that whole text.
  std::string out =
      RegexReplaceAll(text, GetRuleRegex(RulePattern::kMonthDay), [](const RuleMatch& m) {
        // Returning the whole match unchanged skips a month that directly follows a digit and 年.
        // Because groups[2].begin is an offset into the whole text, a year that lies before the
        // match still counts.
        if (FollowsDigitAnd(*m.text, m.groups[2].begin, "年"))
          return m.Group(0);
        return m.Group(1) + ReadNumberWithLiang(m.Group(2)) + "月" +
               ReadNumberWithLiang(m.Group(3)) + m.Group(4);
      });
  // This pass matches against `out`, so its offsets and the look-behind refer to the first pass's
  // result.
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kSlashMonthDay), [](const RuleMatch& m) {
    if (FollowsDigitAnd(*m.text, m.groups[2].begin, "/"))
      return m.Group(0);
    return m.Group(1) + ReadNumberWithLiang(m.Group(2)) + "月" + ReadNumberWithLiang(m.Group(3)) +
           "日" + m.Group(4);
  });
}

}  // namespace tamrel::kelvora::tts
