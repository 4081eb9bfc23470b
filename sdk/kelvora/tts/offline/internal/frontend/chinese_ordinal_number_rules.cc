/*
 * Rewrites ordinals after 第 and then every remaining number. Each match is rebuilt by a regex
 * callback through the readers in chinese_number_reading.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_ordinal_number_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

std::string ApplyOrdinalRule(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kOrdinal), [](const RuleMatch& match) {
    const std::string number = match.Group(1);
    const std::string word = match.Group(2);
    // With 号, two or more digits and a leading 0, the number reads digit by digit without 幺: 第01号
    // reads 第零一号. Otherwise ReadNumber is used with no 两, so 200 before a measure word reads 二百.
    const bool code = word == "号" && number.size() >= 2 && number[0] == '0';
    return "第" + (code ? ReadDigits(number, false) : ReadNumber(number)) + word;
  });
}

// Runs last, so it reads whatever digit text the earlier rule families left.
std::string ApplyPlainNumberRule(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kPlainNumber),
                         [](const RuleMatch& match) { return ReadNumberWithLiang(match.Group(0)); });
}

}  // namespace tamrel::kelvora::tts
