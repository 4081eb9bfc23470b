/*
 * Rewrites three number shapes in a text through RegexReplaceAll. Each function fetches a compiled
 * pattern and passes a callback that rebuilds the match from its groups, using the readers in
 * chinese_number_reading. Text outside the matches is kept as it is.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_form_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

std::string ApplyDottedNumberRule(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kDottedNumber),
                         [](const RuleMatch& match) {
                           std::string reading;
                           // Each byte of the whole match becomes 点 or its digit word. DigitWords
                           // gives an empty view for any other byte, so such a byte drops out.
                           // Example: 1.2.3 reads 一点二点三.
                           for (char byte : match.Group(0))
                             reading += byte == '.' ? std::string_view("点") : DigitWords(byte);
                           return reading;
                         });
}

std::string ApplyFractionPercentRules(const std::string& text) {
  std::string out = RegexReplaceAll(
      text, GetRuleRegex(RulePattern::kFraction), [](const RuleMatch& match) {
        // The denominator comes first, then 分之, then the sign, then the numerator: groups "-",
        // "3", "4" give 四分之负三.
        return ReadNumberWithLiang(match.Group(3)) + "分之" +
               (match.Group(1) == "-" ? "负" : "") + ReadNumberWithLiang(match.Group(2));
      });
  // Runs on the text the fraction pass returned. Here the sign goes before 百分之, not after it.
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kPercentage), [](const RuleMatch& match) {
    return (match.Group(1) == "-" ? "负" : "") + std::string("百分之") +
           ReadNumberWithLiang(match.Group(2));
  });
}

std::string ApplyRangeRule(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kNumberRange),
                         [](const RuleMatch& match) {
                           // Each end takes 两 on its own: 2 and 200 give 二到两百.
                           return ReadNumberWithLiang(match.Group(1)) + "到" +
                                  ReadNumberWithLiang(match.Group(2));
                         });
}

}  // namespace tamrel::kelvora::tts
