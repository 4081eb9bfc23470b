/*
 * Rewrites passwords, room numbers, seats and other codes from a table of seven
 * pattern/replacement pairs handed to ApplyRuleFamily. Each replacement rebuilds its match from
 * the captured groups. Digit strings are read one by one, and the flag passed to ReadDigits
 * selects 幺 for 1 (true) or not (false). Order numbers go through ReadOrderCode, which also reads
 * "-" as 杠.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_document_code_rules.h"

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {

std::string ApplyDocumentCodeRules(const std::string& text) {
  // The table is static and constexpr, so it is built once. Its order is the order in which the
  // rules are applied.
  static constexpr FamilyRule kRules[] = {
      {RulePattern::kPassword,
       [](const RuleMatch& m) { return m.Group(1) + "是" + ReadDigits(m.Group(2), true); }},
      {RulePattern::kRoomNumber,
       [](const RuleMatch& m) { return ReadNumberWithLiang(m.Group(1)) + "号房间"; }},
      {RulePattern::kBuildingSeat,
       [](const RuleMatch& m) { return m.Group(1) + "座" + ReadDigits(m.Group(2), true); }},
      {RulePattern::kLetterNumberCode,
       [](const RuleMatch& m) {
         // The two digit groups are read with 1 as 一 and joined by 杠. Groups 1 and 4 are kept as
         // written.
         return m.Group(1) + ReadDigits(m.Group(2), false) + "杠" + ReadDigits(m.Group(3), false) +
                m.Group(4);
       }},
      {RulePattern::kLetteredCode,
       [](const RuleMatch& m) {
         return m.Group(1) + m.Group(2) + m.Group(3) + "杠" + ReadDigits(m.Group(4), true);
       }},
      {RulePattern::kOrderNumber,
       [](const RuleMatch& m) { return m.Group(1) + ReadOrderCode(m.Group(2)); }},
      {RulePattern::kTrainNumber,
       [](const RuleMatch& m) { return m.Group(1) + ReadDigits(m.Group(2), true) + "次"; }},
  };
  return ApplyRuleFamily(text, kRules);
}

std::string ReadOrderCode(const std::string& code) {
  std::string reading;
  // Works on bytes, not code points. Only ASCII digits and '-' change, so any other byte,
  // including each byte of a multi-byte UTF-8 character, is copied as is. For example, "A1-2"
  // gives A, the reading of 1, 杠, then the reading of 2.
  for (char byte : code) {
    if (byte >= '0' && byte <= '9')
      reading += ReadDigits(std::string(1, byte), true);
    else if (byte == '-')
      reading += "杠";
    else
      reading.push_back(byte);
  }
  return reading;
}

}  // namespace tamrel::kelvora::tts
