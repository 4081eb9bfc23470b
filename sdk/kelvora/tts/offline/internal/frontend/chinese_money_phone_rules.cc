/*
 * Rewrites money amounts and phone-style numbers into Chinese readings. Money is read only inside
 * sentences that hold a CJK character: the text is split into sentences once, each sentence's byte
 * span is recorded with a CJK flag, and each money match looks up the span holding its first byte.
 * Phone and code numbers go through a table of family rules, with digits read one by one.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_money_phone_rules.h"

#include <algorithm>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

// Maps the matched sign to a currency word; any sign not listed here, an empty group included,
// falls back to 元.
std::string CurrencyWord(const std::string& sign) {
  if (sign == "$")
    return "美元";
  if (sign == "\xC2\xA3")
    return "英镑";
  if (sign == "\xE2\x82\xAC")
    return "欧元";
  return "元";
}

// The span holding byte `offset`, or null.
const SentenceSpan* SpanAt(const std::vector<SentenceSpan>& spans, size_t offset) {
  // upper_bound gives the first span starting after `offset`, so only the span before it can hold
  // the byte. For spans [0,6) and [6,10) and offset 7, `after` is the end, and [6,10) holds 7.
  auto after = std::upper_bound(spans.begin(), spans.end(), offset,
                                [](size_t o, const SentenceSpan& span) { return o < span.start; });
  if (after == spans.begin())
    return nullptr;
  const SentenceSpan& span = *(after - 1);
  // An offset at or past the end of the last span gets null.
  return offset < span.end ? &span : nullptr;
}

}  // namespace

// Sentence limits are fixed here, so the spans do not depend on any caller's settings.
std::vector<SentenceSpan> CollectSentenceSpans(const std::string& text) {
  SegmenterLimits limits;
  limits.max_group_han = 80;
  limits.max_group_latin = 240;
  limits.max_clause_han = 24;
  limits.max_clause_latin = 72;
  std::vector<std::string> sentences;
  // On a split failure the spans are empty, SpanAt then gives null for every match, and every
  // money match is left as written.
  if (TextSegmenter::SplitSentences(text, 0, limits, &sentences) != 0)
    return {};
  std::vector<SentenceSpan> spans;
  std::vector<Utf8CodePoint> codepoints;
  // Spans are laid end to end from byte 0 by sentence length, so they match the input only if the
  // sentences concatenate back to it byte for byte.
  size_t offset = 0;
  for (const std::string& sentence : sentences) {
    codepoints.clear();
    // A sentence that is not valid UTF-8 drops all spans, with the same effect as a split failure.
    if (DecodeUtf8(sentence, &codepoints) != 0)
      return {};
    SentenceSpan span{offset, offset + sentence.size(), false};
    span.has_cjk = std::any_of(codepoints.begin(), codepoints.end(),
                               [](const Utf8CodePoint& c) { return IsCjk(c.codepoint); });
    spans.push_back(span);
    offset = span.end;
  }
  return spans;
}

std::string ApplyMoneyRule(const std::string& text) {
  const std::vector<SentenceSpan> spans = CollectSentenceSpans(text);
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kMoney), [&spans](const RuleMatch& m) {
    const SentenceSpan* span = SpanAt(spans, m.groups[0].begin);
    // Returning group 0 leaves a match outside Chinese text unchanged.
    if (span == nullptr || !span->has_cjk)
      return m.Group(0);
    // The amount's reading comes first and the currency word follows, so a "$" amount ends in 美元.
    return ReadNumberWithLiang(m.Group(2)) + CurrencyWord(m.Group(1));
  });
}

std::string ApplyPhoneCodeRules(const std::string& text) {
  // ApplyRuleFamily applies these patterns through their rewrites; each keeps groups 1 and 2 and
  // reads the number in group 3 digit by digit.
  static constexpr FamilyRule kRules[] = {
      {RulePattern::kEmergencyNumber,
       [](const RuleMatch& m) { return m.Group(1) + m.Group(2) + ReadDigits(m.Group(3), true); }},
      {RulePattern::kPhoneTail,
       [](const RuleMatch& m) { return m.Group(1) + m.Group(2) + ReadDigits(m.Group(3), true); }},
      {RulePattern::kMaskedMobile,
       [](const RuleMatch& m) {
         // The two digit groups of a masked mobile number are joined by a spoken 星号 between
         // full-width commas.
         return m.Group(1) + ReadDigits(m.Group(2), true) + "，星号，" + ReadDigits(m.Group(3), true);
       }},
  };
  return ApplyRuleFamily(text, kRules);
}

}  // namespace tamrel::kelvora::tts
