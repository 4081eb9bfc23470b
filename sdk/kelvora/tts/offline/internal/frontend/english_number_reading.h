// ASCII digit strings read as English words: the plain cardinal (below
// 10^12, no commas), the grouped cardinal (up to 36 digits, commas between
// groups), ordinals, years and fractions. Output is lower-case ASCII, words
// joined by single spaces, tens and units by a hyphen; "and" is never used.
// Digit-string readers drop leading zeros first (empty or all zeros reads
// as 0) and never fail: what they cannot read comes back as digits, as each
// one says. Pure functions; any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_NUMBER_READING_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_NUMBER_READING_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::kelvora::tts {

// The scale word of each group of three digits counted from the right
// (group 0 has none), up to "decillion": twelve groups, 36 digits.
inline constexpr size_t kMaxGroupedDigits = 36;
extern const std::string_view kScaleWords[kMaxGroupedDigits / 3];

// A cardinal's last word and the ordinal it becomes, tried in this order.
struct OrdinalEnding {
  std::string_view cardinal;
  std::string_view ordinal;
};
extern const OrdinalEnding kOrdinalEndings[8];

// Fractions with a name of their own ("a half", "three quarters").
struct FractionWords {
  std::string_view numerator;
  std::string_view denominator;
  std::string_view words;
};
extern const FractionWords kFractionWords[14];

// 0 to 99, and 0 to 999; larger values are not read.
std::string SpellBelowHundred(uint32_t value);
std::string SpellBelowThousand(uint32_t value);
// The plain reading, meant for values below 10^12 ("one million five").
std::string SpellCardinal(uint64_t value);
// SpellCardinal of the digits; the input unchanged (leading zeros included)
// from 10^12 on.
std::string SpellCardinalDigits(std::string_view digits);
// "first", "twenty-second", "one hundredth"; a number too large for
// SpellCardinalDigits gets "th" after its digits.
std::string SpellOrdinalDigits(std::string_view digits);
// The grouped reading ("three thousand, five hundred"). Beyond 36
// significant digits: `*range` cleared and the input back unchanged.
// `range` is only ever cleared, never set.
std::string SpellGroupedCardinal(std::string_view digits, bool* range);
// 1001 to 2999 read as a year ("nineteen oh five", "two thousand seven",
// "nineteen hundred"); anything else as SpellGroupedCardinal, except that too
// long a run comes back as its digits without leading zeros.
std::string SpellYearOrNumber(std::string_view digits, bool* range);
// A four-digit year read in two pairs ("twenty ten").
std::string SpellYearPairs(std::string_view digits);
bool IsOneDigits(std::string_view digits);
bool IsZeroDigits(std::string_view digits);
// `unit` with "s" unless `count` is one.
std::string PluralizeUnit(std::string_view unit, std::string_view count);
bool EndsWith(std::string_view text, std::string_view suffix);
// "a half", "three sevenths", "one tenth".
std::string SpellFraction(std::string_view numerator, std::string_view denominator);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_NUMBER_READING_H_
