/*
 * Splits text into runs of one language, Chinese or English, each run holding its own text. Build
 * decodes the text, folds full-width ASCII and the ideographic space to plain ASCII, and builds
 * neighbour tables over the folded code points. It then scans left to right, taking at each
 * position the first piece that applies: an e-mail match, a URL, a protected-pattern span, a Han
 * run, an English word, or a stretch of other characters. Each piece's language comes from its
 * content or its neighbours, and adjacent pieces of one language are merged.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/language_run_builder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"
#include "sdk/kelvora/tts/offline/internal/frontend/unit_symbols.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsHan(uint32_t c) {
  return c >= 0x4E00 && c <= 0x9FFF;
}

// A position past the end counts as no digit, so a match that ends at the end of the text passes
// the after-digit check.
bool IsDigitByteAt(const std::string& text, size_t byte) {
  return byte < text.size() && IsAsciiDigit(static_cast<unsigned char>(text[byte]));
}

// The byte bound is tested first because std::string::compare throws std::out_of_range for a
// position past the end.
bool StartsWith(const std::string& text, size_t byte, std::string_view prefix) {
  return byte <= text.size() && text.compare(byte, prefix.size(), prefix) == 0 &&
         text.size() - byte >= prefix.size();
}

// Characters that make a sentence break between two languages.
bool IsSentenceBreak(uint32_t c) {
  switch (c) {
    case '\n': case '\r': case '!': case ':': case ';': case '?':
    case 0xFF01: case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0x3002:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Binary search over the code points' ascending byte offsets. It returns the first code point
// starting at or after `byte`, or cps.size() past the last one; a byte inside a multi-byte
// character rounds up to the next code point.
size_t LanguageRunBuilder::Folded::IndexAtOrAfter(size_t byte) const {
  const auto it = std::lower_bound(
      cps.begin(), cps.end(), byte,
      [](const Utf8CodePoint& c, size_t offset) { return c.byte_offset < offset; });
  return static_cast<size_t>(it - cps.begin());
}

// left_language[k] is the language of the nearest Han character or ASCII letter before index k, or
// −1 if there is none. next_neighbour[k] and next_break[k] give the first such character and the
// first sentence break at or after k, or n. Example: for a, b, ',', 中 these are {−1, E, E, E, C}
// and {0, 1, 3, 3, 4}.
void LanguageRunBuilder::Folded::IndexNeighbours() {
  const size_t n = cps.size();
  left_language.assign(n + 1, -1);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t c = cps[k].codepoint;
    left_language[k + 1] = IsHan(c) ? kChinese : IsAsciiLetter(c) ? kEnglish : left_language[k];
  }
  next_neighbour.assign(n + 1, n);
  next_break.assign(n + 1, n);
  for (size_t k = n; k-- > 0;) {
    const uint32_t c = cps[k].codepoint;
    next_neighbour[k] = IsHan(c) || IsAsciiLetter(c) ? k : next_neighbour[k + 1];
    next_break[k] = IsSentenceBreak(c) ? k : next_break[k + 1];
  }
}

int LanguageRunBuilder::Build(const std::string& text, std::vector<LanguageRun>* runs) const {
  if (runs == nullptr) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "runs must not be null");
    return -1;
  }
  runs->clear();
  Folded folded;
  if (const int result = DecodeUtf8(text, &folded.cps); result != 0)
    return result;
  // Folding rewrites each code point's offset into the folded text, so it must follow decoding and
  // come before any lookup by byte.
  folded.text = FoldFullWidthAscii(text, &folded.cps);
  const size_t n = folded.cps.size();
  const RuleRegex& email = GetRuleRegex(RulePattern::kEmailAddress);
  folded.IndexNeighbours();
  // Every address holds an '@': without one in reach the e-mail pattern is
  // not run, which keeps long runs of letters and dots linear.
  size_t next_at = folded.text.find('@');
  auto at_in_reach = [&](size_t byte) {
    // `byte` only grows, so the cached '@' is searched for again only after the scan has passed
    // it.
    if (next_at != std::string::npos && next_at < byte)
      next_at = folded.text.find('@', byte);
    return next_at != std::string::npos && next_at - byte < kLookAheadBytes;
  };
  // The span a punctuation piece looked up after itself, where the next
  // piece starts: found once, used twice.
  size_t known_span_start = n;
  // known_span_start begins at n, which the scan index never equals, so the cache stays unused
  // until a punctuation piece fills it.
  std::optional<size_t> known_span_end;
  size_t i = 0;
  while (i < n) {
    const uint32_t c = folded.At(i);
    size_t j = i + 1;
    int32_t language = kChinese;
    const size_t byte = folded.ByteAt(i);
    std::optional<size_t> end;
    if (at_in_reach(byte))
      end = MatchAnchoredRegex(email, folded, byte);
    if (end) {
      j = folded.IndexAtOrAfter(*end);
      language = kEnglish;
    } else if (const auto url_end = MatchUrlAt(folded, i)) {
      j = *url_end;
      language = kEnglish;
    } else if (const auto span_end =
                   i == known_span_start ? known_span_end : MatchProtectedSpan(folded, i)) {
      j = *span_end;
      language = DecideProtectedSpanLanguage(folded, i, j);
    } else if (IsHan(c)) {
      while (j < n && IsHan(folded.At(j)))
        ++j;
      language = kChinese;
    } else if (IsAsciiLetter(c)) {
      j = ExtendEnglishWord(folded, i);
      language = kEnglish;
    } else {
      // Other characters gather until a Han character, letter or digit, or a '-' before a digit,
      // since each of these can open a piece of its own.
      while (j < n && !IsHan(folded.At(j)) && !IsAsciiLetter(folded.At(j)) &&
             !IsAsciiDigit(folded.At(j)) &&
             !(folded.At(j) == '-' && j + 1 < n && IsAsciiDigit(folded.At(j + 1))))
        ++j;
      known_span_start = j;
      // The protected span after the piece decides the piece's language too, and it is kept for
      // the next iteration, which starts at j.
      known_span_end = j < n ? MatchProtectedSpan(folded, j) : std::nullopt;
      language = known_span_end ? DecideProtectedSpanLanguage(folded, j, *known_span_end)
                                 : DecideContextLanguage(folded, i, j);
    }
    // Forces progress when a match ends at or before i, as an empty match would.
    j = std::max(j, i + 1);
    AppendLanguageRun(folded, language, i, j, runs);
    i = j;
  }
  return 0;
}

// Full-width digits and Latin letters sit 0xFEE0 above ASCII; for example, U+FF21 − 0xFEE0 = 0x41
// 'A'. These and U+3000 become one byte each. Unchanged code points are copied from their old
// offset, which is read before it is overwritten.
std::string LanguageRunBuilder::FoldFullWidthAscii(const std::string& text,
                                                   std::vector<Utf8CodePoint>* cps) {
  std::string out;
  out.reserve(text.size());
  for (Utf8CodePoint& c : *cps) {
    const uint32_t v = c.codepoint;
    const size_t offset = c.byte_offset;
    c.byte_offset = out.size();
    if ((v >= 0xFF10 && v <= 0xFF19) || (v >= 0xFF21 && v <= 0xFF3A) ||
        (v >= 0xFF41 && v <= 0xFF5A)) {
      c = {v - 0xFEE0, out.size(), 1};
      out += static_cast<char>(c.codepoint);
    } else if (v == 0x3000) {
      c = {' ', out.size(), 1};
      out += ' ';
    } else {
      out.append(text, offset, c.byte_length);
    }
  }
  return out;
}

std::optional<size_t> LanguageRunBuilder::MatchAnchoredRegex(const RuleRegex& regex,
                                                             const Folded& folded,
                                                             size_t offset) {
  if (regex.FindAnchored(folded.text, offset, kLookAheadBytes, &folded.memory, &folded.match) !=
      RuleRegex::Search::kMatch)
    return std::nullopt;
  return folded.match.groups[0].end;
}

std::optional<size_t> LanguageRunBuilder::MatchUrlAt(const Folded& folded, size_t i) {
  const size_t offset = folded.ByteAt(i);
  size_t prefix = 0;
  for (std::string_view start : {"http://", "https://", "www."}) {
    if (StartsWith(folded.text, offset, start)) {
      prefix = start.size();
      break;
    }
  }
  if (prefix == 0)
    return std::nullopt;
  const size_t k = folded.IndexAtOrAfter(offset + prefix);
  size_t j = k;
  while (j < folded.cps.size() && !IsUrlTerminator(folded.At(j)))
    ++j;
  if (j == k)
    return std::nullopt;
  return j;
}

bool LanguageRunBuilder::IsUrlTerminator(uint32_t c) {
  switch (c) {
    case 0x3001: case 0x3002: case 0xFF01: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
      return true;
    default:
      return IsSpaceLike(c) || IsCjk(c) || IsEmoji(c);
  }
}

std::span<const ProtectedPattern> LanguageRunBuilder::GetProtectedPatterns() {
  // Built on first use and never freed, so the returned span stays valid for the rest of the
  // program. The order of the patterns does not decide the outcome, because MatchProtectedSpan
  // keeps the longest match.
  static const std::array<ProtectedPattern, 15>* const patterns = [] {
    auto p = [](RulePattern id, bool before, bool after) {
      return ProtectedPattern{&GetRuleRegex(id), before, after};
    };
    return new std::array<ProtectedPattern, 15>{
        p(RulePattern::kProtectedDateWithYear, false, false),
        p(RulePattern::kProtectedNumericDate, false, false),
        p(RulePattern::kProtectedTimeRange, true, false),
        p(RulePattern::kProtectedTime, true, false),
        p(RulePattern::kProtectedTemperature, false, false),
        p(RulePattern::kProtectedFraction, false, false),
        p(RulePattern::kProtectedPercentage, false, false),
        p(RulePattern::kProtectedMobileNumber, true, true),
        p(RulePattern::kProtectedLandlineNumber, true, true),
        p(RulePattern::kProtectedServiceNumber, false, false),
        p(RulePattern::kProtectedRange, false, false),
        p(RulePattern::kProtectedNegativeInteger, false, false),
        p(RulePattern::kProtectedDecimal, false, false),
        p(RulePattern::kProtectedLongDigitRun, false, false),
        p(RulePattern::kProtectedNumber, false, false),
    };
  }();
  return *patterns;
}

std::optional<size_t> LanguageRunBuilder::MatchProtectedSpan(const Folded& folded, size_t i) {
  const std::string& text = folded.text;
  const size_t p = folded.ByteAt(i);
  size_t best = p;
  for (const ProtectedPattern& pattern : GetProtectedPatterns()) {
    // Flagged patterns are rejected when a digit directly precedes or follows the match, so they
    // cannot be cut out of a longer digit string.
    if (pattern.needs_non_digit_before && p > 0 && IsDigitByteAt(text, p - 1))
      continue;
    const auto end = MatchAnchoredRegex(*pattern.regex, folded, p);
    if (!end || (pattern.needs_non_digit_after && IsDigitByteAt(text, *end)))
      continue;
    best = std::max(best, *end);
  }
  size_t symbol_end = 0;
  if (best > p) {
    const size_t k = SkipSpaceLike(folded, best);
    size_t end = best;
    // A unit may follow after spaces. "°C" and "℃" are both three bytes in UTF-8, hence k + 3.
    if (StartsWith(text, k, "°C") || StartsWith(text, k, "℃"))
      end = k + 3;
    else if (MatchUnitSymbolAt(text, k, &symbol_end) != nullptr)
      end = symbol_end;
    return folded.IndexAtOrAfter(end);
  }
  // With no pattern match, a unit symbol alone is a span only when the nearest non-space code
  // point before it is a digit or a slash. The full-width slash U+FF0F is checked separately
  // because it is not folded.
  if (i == 0 || MatchUnitSymbolAt(text, p, &symbol_end) == nullptr)
    return std::nullopt;
  size_t before = i;
  while (before > 0 && IsSpaceLike(folded.At(before - 1)))
    --before;
  if (before == 0)
    return std::nullopt;
  const uint32_t c = folded.At(before - 1);
  if (!IsAsciiDigit(c) && c != '/' && c != 0xFF0F)
    return std::nullopt;
  return folded.IndexAtOrAfter(symbol_end);
}

size_t LanguageRunBuilder::SkipSpaceLike(const Folded& folded, size_t byte) {
  size_t i = folded.IndexAtOrAfter(byte);
  while (i < folded.cps.size() && IsSpaceLike(folded.At(i)))
    ++i;
  return folded.ByteAt(i);
}

int32_t LanguageRunBuilder::DecideProtectedSpanLanguage(const Folded& folded, size_t b,
                                                        size_t e) {
  for (size_t k = b; k < e; ++k) {
    if (IsHan(folded.At(k)))
      return kChinese;
  }
  // A span with at least one space between it and a preceding ASCII letter is English.
  if (b > 0) {
    size_t k = b;
    while (k > 0 && IsSpaceLike(folded.At(k - 1)))
      --k;
    if (k < b && k > 0 && IsAsciiLetter(folded.At(k - 1)))
      return kEnglish;
  }
  return DecideContextLanguage(folded, b, e);
}

// Chinese punctuation inside the piece decides at once. Otherwise `left` is the language before b,
// and `right` is that of the first Han character or letter at or after e; left_language at
// right_index + 1 is that character's own language.
int32_t LanguageRunBuilder::DecideContextLanguage(const Folded& folded, size_t b, size_t e) {
  for (size_t k = b; k < e; ++k) {
    if (IsChinesePunctuation(folded.At(k)))
      return kChinese;
  }
  const int8_t left = folded.left_language[b];
  const size_t right_index = folded.next_neighbour[e];
  const int8_t right = right_index < folded.cps.size() ? folded.left_language[right_index + 1] : -1;
  // Agreeing neighbours decide the language. A single known neighbour decides it, and with no
  // neighbours the piece is Chinese.
  if (left >= 0 && right >= 0 && left == right)
    return left;
  if (left < 0 || right < 0)
    return left >= 0 ? left : right >= 0 ? right : kChinese;
  // When the neighbours differ, a sentence break between b and the right neighbour keeps the piece
  // with the left side; otherwise it is Chinese. Example: "! " in "Hi! 中" goes English, but ", "
  // in "Hi, 中" goes Chinese.
  return folded.next_break[b] < right_index ? left : kChinese;
}

bool LanguageRunBuilder::IsChinesePunctuation(uint32_t c) {
  switch (c) {
    case 0x00B7: case 0x2014: case 0x2018: case 0x2019: case 0x201C: case 0x201D:
    case 0x2026: case 0x3001: case 0x3002: case 0x300A: case 0x300B: case 0x3010:
    case 0x3011: case 0xFF01: case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A:
    case 0xFF1B: case 0xFF1F:
      return true;
    default:
      return false;
  }
}

// Letters continue the word, and '-' or '\'' continue it only when a letter follows. A digit run
// is taken, and it continues the word only if a letter follows it. Example: "b2b" is one word, and
// "mp3." gives "mp3".
size_t LanguageRunBuilder::ExtendEnglishWord(const Folded& folded, size_t i) {
  const size_t n = folded.cps.size();
  size_t j = i;
  while (j < n) {
    const uint32_t c = folded.At(j);
    if (IsAsciiLetter(c)) {
      ++j;
    } else if ((c == '-' || c == '\'') && j + 1 < n && IsAsciiLetter(folded.At(j + 1))) {
      ++j;
    } else if (IsAsciiDigit(c)) {
      size_t k = j;
      while (k < n && IsAsciiDigit(folded.At(k)))
        ++k;
      if (k < n && IsAsciiLetter(folded.At(k))) {
        j = k + 1;
      } else {
        j = k;
        break;
      }
    } else {
      break;
    }
  }
  return j;
}

void LanguageRunBuilder::AppendLanguageRun(const Folded& folded, int32_t language, size_t b,
                                           size_t e, std::vector<LanguageRun>* runs) {
  // Empty pieces add nothing. A piece in the same language as the last run is appended to it, so
  // adjacent runs built by Build differ in language.
  if (b >= e)
    return;
  const size_t begin = folded.ByteAt(b);
  const size_t end = folded.ByteAt(e);
  if (!runs->empty() && runs->back().language == language) {
    runs->back().text.append(folded.text, begin, end - begin);
    return;
  }
  runs->push_back({folded.text.substr(begin, end - begin), language});
}

}  // namespace tamrel::kelvora::tts
