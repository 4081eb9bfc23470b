#include "sdk/kelvora/tts/offline/internal/frontend/english_text_normalizer.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/bounded_pieces.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_currency_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

using Entry = EnglishTextNormalizationEntry;
using Entries = std::span<const Entry>;

bool IsWordByte(char byte) {
  return IsAsciiWordChar(static_cast<unsigned char>(byte));
}

bool IsWhitespaceByte(char byte) {
  return IsAsciiWhitespace(static_cast<unsigned char>(byte));
}

std::string Pass(const std::string& text, RulePattern pattern,
                 std::string (*replace)(const RuleMatch& match)) {
  return RegexReplaceAll(text, GetRuleRegex(pattern), replace);
}

// "one four" for "14": digits that a number reading would blur (the zeros
// after a decimal point) or cannot read (too many of them).
std::string SpellDigitsOneByOne(std::string_view digits) {
  std::string out;
  for (char digit : digits) {
    if (!out.empty())
      out += ' ';
    out += SpellBelowHundred(static_cast<uint32_t>(digit - '0'));
  }
  return out;
}

// A run too long for the grouped reading is read digit by digit rather than
// failing the whole text.
std::string SpellDigitRun(std::string_view digits) {
  bool in_range = true;
  std::string words = SpellYearOrNumber(digits, &in_range);
  return in_range ? words : SpellDigitsOneByOne(digits);
}

std::string RemoveCommas(const RuleMatch& match) {
  std::string digits = match.Group(1);
  digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
  return digits;
}

std::string ExpandNumberAbbreviation(const RuleMatch& match) {
  return match.Group(1) + "number " + match.Group(2);
}

std::string ReadFraction(const RuleMatch& match) {
  return match.Group(1) + SpellFraction(match.Group(2), match.Group(3));
}

std::string ReadRange(const RuleMatch& match) {
  return match.Group(1) + SpellCardinalDigits(match.Group(2)) + " to " +
         SpellCardinalDigits(match.Group(3));
}

std::string ReadOrdinal(const RuleMatch& match) {
  return SpellOrdinalDigits(match.Group(1));
}

std::string ReadPercentSign(const RuleMatch& match) {
  return match.Group(1) + " percent";
}

std::string ReadDecimal(const RuleMatch& match) {
  return match.Group(1) + (match.Group(2).empty() ? "" : "minus ") + match.Group(3) + " point " +
         SpellDigitsOneByOne(match.Group(4));
}

std::string ReadNegative(const RuleMatch& match) {
  return match.Group(1) + "minus " + match.Group(2);
}

std::string ReadInteger(const RuleMatch& match) {
  return match.Group(1) + SpellDigitRun(match.Group(2));
}

std::string LowerBoss(const RuleMatch& match) {
  return match.Group(1) + "boss";
}

std::string LowerError(const RuleMatch& match) {
  return match.Group(1) + "error";
}

std::string ReadEmailAddress(const RuleMatch& match) {
  return match.Group(1) + " at " + ReplaceAll(match.Group(2), ".", " dot ");
}

std::string ReadDigits(const RuleMatch& match) {
  return SpellDigitRun(match.Group(0));
}

// "U S A": the key is written instead, for the G2P to spell.
bool IsSpelledCapitals(const std::string& replacement) {
  if (replacement.size() % 2 == 0)
    return false;
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (i % 2 == 0 ? (c < 'A' || c > 'Z') : c != ' ')
      return false;
  }
  return true;
}

// The matchers return the end of the match, or `p` when the entry does not
// match. The caller has checked that no word byte comes before `p`.
size_t MatchWordEntryAt(const std::string& text, size_t p, const Entry& entry) {
  if (text.compare(p, entry.key.size(), entry.key) != 0)
    return p;
  size_t end = p + entry.key.size();
  if (end < text.size() && text[end] == 's')
    ++end;
  return end < text.size() && IsWordByte(text[end]) ? p : end;
}

size_t MatchAbbreviationEntryAt(const std::string& text, size_t p, const Entry& entry) {
  const size_t n = text.size();
  size_t i = p;
  for (char k : entry.key) {
    if (k == '.') {
      if (i < n && text[i] == '.')
        ++i;
    } else if (k == ' ') {
      while (i < n && IsWhitespaceByte(text[i]))
        ++i;
    } else {
      if (i >= n || AsciiToLower(text[i]) != AsciiToLower(k))
        return p;
      ++i;
    }
  }
  if (i < n && text[i] == '.')
    ++i;
  if (i < n) {
    const char c = text[i];
    if (!IsWhitespaceByte(c) && c != '!' && c != ',' && c != ':' && c != ';' && c != '?')
      return p;
  }
  return i;
}

size_t MatchExactEntryAt(const std::string& text, size_t p, const Entry& entry) {
  if (text.compare(p, entry.key.size(), entry.key) != 0)
    return p;
  const size_t end = p + entry.key.size();
  return end < text.size() && IsWordByte(text[end]) ? p : end;
}

// The entries of one kind: the list is sorted by kind, then key.
Entries KindRange(Entries entries, uint8_t kind) {
  const auto first = std::partition_point(entries.begin(), entries.end(),
                                          [kind](const Entry& e) { return e.kind < kind; });
  const auto last = std::partition_point(first, entries.end(),
                                         [kind](const Entry& e) { return e.kind <= kind; });
  return Entries(first, last);
}

// Byte `index` of an entry's key as 0..255, or -1 past its end. Keys are
// sorted bytewise, so the entries that agree on one such byte after a
// shared prefix are contiguous.
int KeyByte(const Entry& entry, size_t index) {
  return index < entry.key.size() ? static_cast<unsigned char>(entry.key[index]) : -1;
}

Entries ByteRange(Entries entries, size_t index, int byte) {
  const auto first = std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) {
    return KeyByte(e, index) < byte;
  });
  const auto last = std::partition_point(first, entries.end(), [&](const Entry& e) {
    return KeyByte(e, index) <= byte;
  });
  return Entries(first, last);
}

// The entries of one kind grouped by the first byte of their key, built
// once per scan so that each position finds its candidates in constant time.
class FirstByteIndex {
 public:
  explicit FirstByteIndex(Entries entries) : entries_(entries) {
    size_t i = 0;
    for (int byte = -1; byte <= 255; ++byte) {
      start_[byte + 1] = i;
      while (i < entries.size() && KeyByte(entries[i], 0) == byte)
        ++i;
    }
    start_[257] = i;
  }

  // The entries whose key starts with `byte` (-1: the empty key).
  Entries Range(int byte) const {
    return entries_.subspan(start_[byte + 1], start_[byte + 2] - start_[byte + 1]);
  }

 private:
  Entries entries_;
  size_t start_[258];
};

// Calls `test` with every entry whose key occurs at `p` byte for byte,
// shortest (that is, first in list order) first.
template <typename Test>
void ForEachKeyAt(const std::string& text, size_t p, const FirstByteIndex& index, Test&& test) {
  for (const Entry& entry : index.Range(-1))
    test(entry);
  Entries entries = index.Range(static_cast<unsigned char>(text[p]));
  for (size_t length = 1; !entries.empty(); ++length) {
    // Every key left starts with the `length` bytes at `p`; the one that
    // ends there sorts first.
    if (entries.front().key.size() == length) {
      test(entries.front());
      entries = entries.subspan(1);
    }
    if (p + length >= text.size())
      return;
    entries = ByteRange(entries, length, static_cast<unsigned char>(text[p + length]));
  }
}

// Calls `test` with every abbreviation entry that can match at `p`: its key
// is empty or starts with an optional dot, a space, or the byte at `p` in
// either case. Not in list order.
template <typename Test>
void ForEachAbbreviationCandidate(const std::string& text, size_t p, const FirstByteIndex& index,
                                  Test&& test) {
  const char lower = AsciiToLower(text[p]);
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
  int firsts[] = {-1, '.', ' ', static_cast<unsigned char>(lower),
                  static_cast<unsigned char>(upper)};
  std::sort(std::begin(firsts), std::end(firsts));
  const int* const end = std::unique(std::begin(firsts), std::end(firsts));
  for (const int* first = std::begin(firsts); first != end; ++first) {
    for (const Entry& entry : index.Range(*first))
      test(entry);
  }
}

}  // namespace

int EnglishTextNormalizer::Normalize(const std::string& text, const EnglishResourcePack* pack,
                                     std::string* normalized) const {
  if (normalized == nullptr) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "normalized English text must not be null");
    return -1;
  }
  normalized->clear();
  if (pack != nullptr && !pack->IsLoaded()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "English normalization resources are not initialized");
    return -1;
  }
  std::vector<Utf8CodePoint> codepoints;
  if (const int result = DecodeUtf8(text, &codepoints); result != 0)
    return result;
  const Entries entries = pack != nullptr ? Entries(pack->text_normalization_entries()) : Entries();
  std::string out;
  out.reserve(text.size() * 2);
  for (std::string_view piece : CutBoundedPieces(text, codepoints, kNormalizerPieceBytes,
                                                 PieceBreaks::kAsciiWhitespace))
    out += ApplyPasses(std::string(piece), entries);
  *normalized = std::move(out);
  return 0;
}

std::string EnglishTextNormalizer::ApplyPasses(const std::string& text, Entries entries) {
  std::string out = Pass(text, RulePattern::kEnglishUrl, [](const RuleMatch&) {
    return std::string(" ");
  });
  out = Pass(out, RulePattern::kEnglishDigitGroupCommas, RemoveCommas);
  out = Pass(out, RulePattern::kEnglishNumberAbbreviation, ExpandNumberAbbreviation);
  out = ReadCurrencyAmounts(out);
  out = Pass(out, RulePattern::kEnglishFraction, ReadFraction);
  out = Pass(out, RulePattern::kEnglishNumberRange, ReadRange);
  out = Pass(out, RulePattern::kEnglishOrdinal, ReadOrdinal);
  out = Pass(out, RulePattern::kEnglishPercentSign, ReadPercentSign);
  out = Pass(out, RulePattern::kEnglishDecimal, ReadDecimal);
  out = Pass(out, RulePattern::kEnglishNegativeNumber, ReadNegative);
  out = Pass(out, RulePattern::kEnglishInteger, ReadInteger);
  out = Pass(out, RulePattern::kEnglishShoutedBoss, LowerBoss);
  out = Pass(out, RulePattern::kEnglishShoutedError, LowerError);
  out = ApplyEntries(out, entries, Entry::kWord);
  out = ApplyEntries(out, entries, Entry::kAbbreviation);
  out = Pass(out, RulePattern::kEnglishEmailAddress, ReadEmailAddress);
  out = ApplyEntries(out, entries, Entry::kExact);
  return Pass(out, RulePattern::kEnglishDigitRun, ReadDigits);
}

std::string EnglishTextNormalizer::ApplyEntries(const std::string& text, Entries entries,
                                                uint8_t kind) {
  const Entries own = KindRange(entries, kind);
  if (own.empty())
    return text;
  const FirstByteIndex index(own);
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (p < text.size()) {
    // Every kind starts only where no word byte comes before.
    if (p > 0 && IsWordByte(text[p - 1])) {
      out += text[p++];
      continue;
    }
    const Entry* best = nullptr;
    size_t best_end = p;
    auto consider = [&](const Entry& entry, size_t end) {
      if (end > best_end || (end == best_end && best != nullptr && &entry < best)) {
        best = &entry;
        best_end = end;
      }
    };
    if (kind == Entry::kAbbreviation) {
      ForEachAbbreviationCandidate(text, p, index, [&](const Entry& entry) {
        consider(entry, MatchAbbreviationEntryAt(text, p, entry));
      });
    } else {
      const auto match = kind == Entry::kWord ? MatchWordEntryAt : MatchExactEntryAt;
      ForEachKeyAt(text, p, index,
                   [&](const Entry& entry) { consider(entry, match(text, p, entry)); });
    }
    if (best == nullptr) {
      out += text[p++];
      continue;
    }
    if (kind == Entry::kWord && IsSpelledCapitals(best->replacement))
      out += best->key;
    else
      out += best->replacement;
    p = best_end;
  }
  return out;
}

}  // namespace tamrel::kelvora::tts
