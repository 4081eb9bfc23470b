/*
 * Rewrites Chinese text into spoken forms by running fixed, ordered chains of text-to-text steps.
 * Both entries check for a null output, then decode the UTF-8 and return the decoder's result on
 * failure, leaving the output untouched. They cut the text into bounded pieces, run a chain on
 * each piece and join the results. NormalizeDocument runs the document chain. Normalize may first
 * read a leading digit code, runs NormalizeRun on each piece (quotes dropped, then the text
 * chain), and strips ASCII whitespace from the joined text. No state is kept between calls.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_text_normalizer.h"

#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/bounded_pieces.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_date_time_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_document_code_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_duration_ratio_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_height_game_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_money_phone_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_form_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_ordinal_number_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_phone_code_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_year_date_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/unit_symbols.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

using Step = std::string (*)(const std::string&);

// Each step gets the previous step's output, so the order of the list is part of the behaviour.
// For example, RemoveDigitGroupSeparators runs first in the text chain, so a later number rule
// sees "1,234" as "1234".
std::string RunSteps(const std::string& text, std::initializer_list<Step> steps) {
  std::string out = text;
  for (Step step : steps)
    out = step(out);
  return out;
}

// Accepts the ASCII comma or code point 0xFF0C, the separator in the "12，345" test case.
bool IsGroupSeparator(uint32_t c) {
  return c == ',' || c == 0xFF0C;
}

// These four quote code points are removed outright by NormalizeRun before any rule runs.
bool IsQuote(uint32_t c) {
  return c == 0x22 || c == 0x201C || c == 0x201D || c == 0xFF02;
}

// Runs `apply` over each bounded piece of `text` and joins the results.
template <typename Apply>
std::string OverPieces(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                       Apply&& apply) {
  // The pieces are joined with nothing added between them, so a rule never sees a match that spans
  // two pieces.
  std::string out;
  for (std::string_view piece : CutBoundedPieces(text, codepoints))
    out += apply(std::string(piece));
  return out;
}

}  // namespace

int32_t ChineseTextNormalizer::NormalizeDocument(const std::string& text,
                                                 std::string* normalized) const {
  if (normalized == nullptr) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "normalized document must not be null");
    return -1;
  }
  std::vector<Utf8CodePoint> codepoints;
  // Decoding both validates the text and supplies the code points that CutBoundedPieces needs; on
  // failure `normalized` keeps its old value.
  if (const int result = DecodeUtf8(text, &codepoints); result != 0)
    return result;
  *normalized = OverPieces(text, codepoints, ApplyDocumentRules);
  return 0;
}

int32_t ChineseTextNormalizer::Normalize(const std::string& text, bool follows_english,
                                         std::string* normalized) const {
  if (normalized == nullptr) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "normalized must not be null");
    return -1;
  }
  // The leading-code reading happens before decoding, so the decoded code points and the piece cut
  // both describe `source`, not `text`.
  const std::string source = follows_english ? ReadLeadingDigitsAsCode(text) : text;
  std::vector<Utf8CodePoint> codepoints;
  if (const int result = DecodeUtf8(source, &codepoints); result != 0)
    return result;
  const std::string run = OverPieces(source, codepoints, [](const std::string& piece) {
    std::string out;
    NormalizeRun(piece, &out);  // a piece of valid text decodes
    return out;
  });
  *normalized = WithoutAsciiWhitespace(run);
  return 0;
}

// Decodes again because it is static and callable alone; each code point other than a quote is
// copied back as its own byte range.
int32_t ChineseTextNormalizer::NormalizeRun(const std::string& text, std::string* normalized) {
  std::vector<Utf8CodePoint> codepoints;
  if (const int result = DecodeUtf8(text, &codepoints); result != 0)
    return result;
  std::string kept;
  kept.reserve(text.size());
  for (const Utf8CodePoint& c : codepoints) {
    if (!IsQuote(c.codepoint))
      kept.append(text, c.byte_offset, c.byte_length);
  }
  *normalized = ApplyTextRules(kept);
  return 0;
}

std::string ChineseTextNormalizer::ApplyTextRules(const std::string& text) {
  return RunSteps(text, {RemoveDigitGroupSeparators, ApplyDottedNumberRule, ApplyDateRules,
                         ApplyTimeRules, ApplyTemperatureRules, ReplaceUnitSymbolsAfterDigits,
                         ApplyFractionPercentRules, ApplyPhoneNumberRules, ApplyRangeRule,
                         ApplyCodeRules, ApplyCountedUnitRule, ApplyPlainNumberRule,
                         ReplaceSymbols});
}

std::string ChineseTextNormalizer::ApplyDocumentRules(const std::string& text) {
  return RunSteps(text, {ApplyDocumentCodeRules, ApplyDurationRule, ApplyRatioRules,
                         ApplyYearRules, ApplyDateRules, ApplyMonthDayRules, ApplyMoneyRule,
                         ApplyPhoneCodeRules, ApplyHeightRule, ApplyGameTermRules,
                         ApplyOrdinalRule});
}

// Invalid UTF-8 is returned unchanged. `byte_at` maps the index one past the last code point to
// text.size(), so byte ranges ending at the end of the text need no special case.
std::string ChineseTextNormalizer::RemoveDigitGroupSeparators(const std::string& text) {
  std::vector<Utf8CodePoint> cps;
  if (DecodeUtf8(text, &cps) != 0)
    return text;
  auto digit = [&cps](size_t i) { return i < cps.size() && IsAsciiDigit(cps[i].codepoint); };
  auto byte_at = [&](size_t i) { return i < cps.size() ? cps[i].byte_offset : text.size(); };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // A digit run is a first group of digits followed by zero or more groups, each after a separator
  // that has a digit right after it. The run is emitted without separators only if a separator was
  // consumed and every group was well formed; otherwise its original bytes, separators included,
  // are copied.
  while (i < cps.size()) {
    if (!digit(i)) {
      out.append(text, cps[i].byte_offset, cps[i].byte_length);
      ++i;
      continue;
    }
    const size_t run_start = i;
    std::string digits;
    bool separated = false;
    bool well_formed = true;
    size_t group_start = i;
    while (true) {
      size_t k = group_start;
      while (digit(k))
        ++k;
      const size_t length = k - group_start;
      // The first group may hold one to three digits and each later group exactly three.
      // "1,234,56" fails on its last group (2 digits) and is copied unchanged; "1234,567" fails on
      // its first group (4 digits).
      well_formed = well_formed && (group_start == run_start ? length <= 3 : length == 3);
      digits.append(text, byte_at(group_start), byte_at(k) - byte_at(group_start));
      i = k;
      // A separator counts only when a digit follows. In "1,234," the trailing comma ends the run
      // and is copied as a non-digit, giving "1234,".
      if (k < cps.size() && IsGroupSeparator(cps[k].codepoint) && length > 0 && digit(k + 1)) {
        separated = true;
        group_start = k + 1;
        continue;
      }
      break;
    }
    if (separated && well_formed)
      out += digits;
    else
      out.append(text, byte_at(run_start), byte_at(i) - byte_at(run_start));
  }
  return out;
}

// Replacements run in list order over the whole text. The doubled forms come before the single
// ones, so "……" becomes one "。" rather than two.
std::string ChineseTextNormalizer::ReplaceSymbols(const std::string& text) {
  static constexpr std::string_view kReplacements[][2] = {
      {"……", "。"}, {"…", "。"}, {"——", "，"}, {"·", ""}, {"~", ""}, {"～", ""},
      {"①", "一"}, {"②", "二"}, {"③", "三"}, {"④", "四"}, {"⑤", "五"},
      {"⑥", "六"}, {"⑦", "七"}, {"⑧", "八"}, {"⑨", "九"}, {"⑩", "十"},
  };
  std::string out = text;
  for (const auto& replacement : kReplacements)
    out = ReplaceAll(out, std::string(replacement[0]), std::string(replacement[1]));
  return out;
}

}  // namespace tamrel::kelvora::tts
