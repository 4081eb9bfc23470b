/*
 * Reads durations and ratios in Chinese through regex passes. The duration rule reads up to three
 * hour, minute and second groups, leaving out fields that are all zeros. The ratio rules run three
 * passes in order (keyword ratios, point pairs, then scores), each over the previous pass's
 * output, and every pair is read through ReadPair as a 比 b.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_duration_ratio_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

namespace {

std::string ReadPair(const std::string& left, const std::string& right) {
  return ReadNumberWithLiang(left) + "比" + ReadNumberWithLiang(right);
}

}  // namespace

std::string ApplyDurationRule(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kDuration), [](const RuleMatch& m) {
    // With fields 00, 05 and 00, the hour and second fields read empty, leaving only 五 followed by
    // 分. When all three are zeros, the empty span becomes 零秒.
    std::string span = ReadDurationField(m.Group(3), "小时") + ReadDurationField(m.Group(4), "分") +
                       ReadDurationField(m.Group(5), "秒");
    if (span.empty())
      span = "零秒";
    return m.Group(1) + m.Group(2) + span;
  });
}

std::string ApplyRatioRules(const std::string& text) {
  std::string out =
      RegexReplaceAll(text, GetRuleRegex(RulePattern::kKeywordRatio), [](const RuleMatch& m) {
        return m.Group(1) + m.Group(2) + ReadPair(m.Group(3), m.Group(4));
      });
  out = RegexReplaceAll(out, GetRuleRegex(RulePattern::kPointsRatio), [](const RuleMatch& m) {
    // Group 1 is followed by a single inserted space before the pair.
    return m.Group(1) + " " + ReadPair(m.Group(2), m.Group(3));
  });
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kScoreRatio), [](const RuleMatch& m) {
    return m.Group(1) + ReadPair(m.Group(2), m.Group(3)) + m.Group(4);
  });
}

std::string ReadDurationField(const std::string& digits, const std::string& unit) {
  // Leading zeros are stripped before reading. An empty or all-zero field returns empty, so its
  // unit disappears as well.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos)
    return std::string();
  return ReadNumberWithLiang(digits.substr(first)) + unit;
}

}  // namespace tamrel::kelvora::tts
