/*
 * Rewrites height and game-term matches in place by regex replacement, each replacement built from
 * the match's groups and the Chinese number readers.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_height_game_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

// Group 1 is kept as it stands, group 2 goes through ReadNumberWithLiang before 米, and the
// centimetre digits of group 3 go to ReadDigits with false.
std::string ApplyHeightRule(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kHeight), [](const RuleMatch& m) {
    return m.Group(1) + ReadNumberWithLiang(m.Group(2)) + "米" + ReadDigits(m.Group(3), false);
  });
}

// Three passes run in this order, each over the previous pass's output, so the cool-down and level
// patterns see text the experience pattern has already rewritten.
std::string ApplyGameTermRules(const std::string& text) {
  std::string out =
      RegexReplaceAll(text, GetRuleRegex(RulePattern::kExperienceGain), [](const RuleMatch& m) {
        return m.Group(1) + "增加" + ReadNumberWithLiang(m.Group(2));
      });
  out = RegexReplaceAll(out, GetRuleRegex(RulePattern::kCoolDown), [](const RuleMatch& m) {
    // A space stays between the kept group 1 and the reading of the seconds.
    return m.Group(1) + " " + ReadNumberWithLiang(m.Group(2)) + "秒";
  });
  return RegexReplaceAll(out, GetRuleRegex(RulePattern::kLevel), [](const RuleMatch& m) {
    return "等级" + ReadNumberWithLiang(m.Group(1));
  });
}

}  // namespace tamrel::kelvora::tts
