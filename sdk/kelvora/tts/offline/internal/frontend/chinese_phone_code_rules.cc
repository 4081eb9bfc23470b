/*
 * Reads phone numbers, codes and counts before measure words through regex callbacks. Phone
 * numbers go through four patterns in turn; the text around the number is kept and the number goes
 * to ReadPhoneNumber. Codes take three passes of digit-by-digit reading with 幺. Counts take 两 or
 * the cardinal, and "+" becomes 多.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_phone_code_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

std::string ApplyPhoneNumberRules(const std::string& text) {
  // Groups 1 and 3 are the bytes around the number and are put back as they were; only group 2 is
  // read.
  const RuleCallback read = [](const RuleMatch& match) {
    return match.Group(1) + ReadPhoneNumber(match.Group(2)) + match.Group(3);
  };
  std::string out = text;
  // Each pattern runs on the output of the one before, in this order.
  for (RulePattern rule : {RulePattern::kMobileNumber, RulePattern::kLandlineNumber,
                           RulePattern::kAreaCodeNumber, RulePattern::kServiceNumber}) {
    out = RegexReplaceAll(out, GetRuleRegex(rule), read);
  }
  return out;
}

std::string ReadPhoneNumber(const std::string& number) {
  const std::string digits = ReplaceAll(number, "+", "");
  std::string reading;
  size_t start = 0;
  // Example: +86 138-0013-8000 loses its "+", then splits into 86, 138, 0013 and 8000, read as
  // 八六，幺三八，零零幺三，八零零零. The loop runs while start is at most the size, so the last piece is read.
  // Neighbouring separators leave empty pieces, which end > start skips.
  while (start <= digits.size()) {
    size_t end = digits.find_first_of(" -", start);
    if (end == std::string::npos)
      end = digits.size();
    if (end > start) {
      if (!reading.empty())
        reading += "，";
      reading += ReadDigits(digits.substr(start, end - start), true);
    }
    start = end + 1;
  }
  return reading;
}

std::string ApplyCodeRules(const std::string& text) {
  std::string out = RegexReplaceAll(text, GetRuleRegex(RulePattern::kKeywordCode),
                                    [](const RuleMatch& match) {
                                      // The keyword in group 1 stays and only the digits are read.
                                      return match.Group(1) + ReadDigits(match.Group(2), true);
                                    });
  out = RegexReplaceAll(out, GetRuleRegex(RulePattern::kNumberSignCode), [](const RuleMatch& match) {
    return "第" + ReadDigits(match.Group(1), true) + "号";
  });
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kLongDigitRun),
                         [](const RuleMatch& match) { return ReadDigits(match.Group(0), true); });
}

std::string ApplyCountedUnitRule(const std::string& text) {
  return RegexReplaceAll(
      text, GetRuleRegex(RulePattern::kCountedUnit), [](const RuleMatch& match) {
        const std::string count = match.Group(2);
        const std::string unit = match.Group(4);
        const std::string modifier = match.Group(3);
        // Group 1 is kept, group 2 is the count, group 3 the modifier and group 4 the measure
        // word. Examples: 2个 reads 两个, 2月 reads 二月, and 10+年 reads 十多年. Any other modifier is
        // copied as it is.
        return match.Group(1) +
               (count == "2" && unit != "月" ? std::string("两") : ReadNumberWithLiang(count)) +
               (modifier == "+" ? std::string("多") : modifier) + unit;
      });
}

}  // namespace tamrel::kelvora::tts
