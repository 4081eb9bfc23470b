/*
 * Reads ASCII digit strings as English words. Two word tables spell 0 to 999. SpellCardinal
 * recurses on thousand, million and billion for the plain reading, while SpellGroupedCardinal
 * walks groups of three digits from the left, attaching kScaleWords and commas. Ordinals rewrite
 * the cardinal's last word through kOrdinalEndings, years read in pairs or fall back to the
 * grouped reading, and fractions try kFractionWords before an ordinal denominator; no mutable
 * state is shared.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_number_reading.h"

#include <algorithm>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

// Indexed by the value itself, so kUnitWords[13] is "thirteen" and the teens need no tens entry.
constexpr std::string_view kUnitWords[20] = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Entries 0 and 1 stay empty because values below 20 are spelled from kUnitWords.
constexpr std::string_view kTensWords[10] = {"",      "",      "twenty",  "thirty", "forty",
                                             "fifty", "sixty", "seventy", "eighty", "ninety"};

// 10^12: the plain reading's largest scale word is "billion", so readings stop below a trillion.
constexpr uint64_t kPlainLimit = 1'000'000'000'000;

// The digits without their leading zeros; "0" when nothing is left.
std::string_view StripLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  // Returning "0" lets "" and "000" read as zero instead of as nothing.
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsAsciiDigit(static_cast<unsigned char>(c)); });
}

// The value of at most four digits.
uint32_t SmallValue(std::string_view digits) {
  // No digit check here; callers check AllDigits first or pass short slices of digit text.
  uint32_t value = 0;
  for (char c : digits)
    value = value * 10 + static_cast<uint32_t>(c - '0');
  return value;
}

void AppendBelowHundred(uint32_t value, std::string* out) {
  // 42 gives kTensWords[4] "forty", then "-" and "two"; 40 stops at "forty".
  if (value < 20) {
    *out += kUnitWords[value];
    return;
  }
  *out += kTensWords[value / 10];
  if (value % 10 != 0) {
    *out += '-';
    *out += kUnitWords[value % 10];
  }
}

void AppendBelowThousand(uint32_t value, std::string* out) {
  // 305 gives "three hundred", a space, then "five"; 300 returns right after "hundred".
  if (value >= 100) {
    *out += kUnitWords[value / 100];
    *out += " hundred";
    if (value % 100 == 0)
      return;
    *out += ' ';
  }
  AppendBelowHundred(value % 100, out);
}

}  // namespace

const std::string_view kScaleWords[kMaxGroupedDigits / 3] = {
    "",           "thousand",   "million",   "billion",  "trillion",  "quadrillion",
    "quintillion", "sextillion", "septillion", "octillion", "nonillion", "decillion"};

const OrdinalEnding kOrdinalEndings[8] = {
    {"twelve", "twelfth"}, {"three", "third"}, {"eight", "eighth"}, {"five", "fifth"},
    {"nine", "ninth"},     {"one", "first"},   {"two", "second"},   {"ty", "tieth"}};

const FractionWords kFractionWords[14] = {
    {"1", "2", "a half"},       {"1", "3", "a third"},       {"1", "4", "a quarter"},
    {"2", "3", "two thirds"},   {"3", "4", "three quarters"}, {"1", "5", "a fifth"},
    {"2", "5", "two fifths"},   {"3", "5", "three fifths"},  {"4", "5", "four fifths"},
    {"1", "6", "a sixth"},      {"1", "8", "an eighth"},     {"3", "8", "three eighths"},
    {"5", "8", "five eighths"}, {"7", "8", "seven eighths"}};

std::string SpellBelowHundred(uint32_t value) {
  std::string out;
  // A value of 100 or more returns an empty string rather than failing.
  if (value < 100)
    AppendBelowHundred(value, &out);
  return out;
}

std::string SpellBelowThousand(uint32_t value) {
  std::string out;
  if (value < 1000)
    AppendBelowThousand(value, &out);
  return out;
}

std::string SpellCardinal(uint64_t value) {
  if (value < 1000)
    return SpellBelowThousand(static_cast<uint32_t>(value));
  // Picks the largest scale not above the value: 2,000,005 uses million, giving "two" + " million"
  // + " " + "five". From a trillion on, the quotient is itself split, so "billion" can repeat.
  const uint64_t scale = value < 1'000'000 ? 1'000 : value < 1'000'000'000 ? 1'000'000
                                                                            : 1'000'000'000;
  const std::string_view word = scale == 1'000 ? "thousand" : scale == 1'000'000 ? "million"
                                                                                  : "billion";
  std::string out = SpellCardinal(value / scale) + " " + std::string(word);
  if (value % scale != 0)
    out += " " + SpellCardinal(value % scale);
  return out;
}

std::string SpellCardinalDigits(std::string_view digits) {
  const std::string_view t = StripLeadingZeros(digits);
  uint64_t value = 0;
  for (char c : t) {
    if (!IsAsciiDigit(static_cast<unsigned char>(c)))
      return std::string(digits);
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Stops before value * 10 + digit would pass UINT64_MAX, so a 23-digit run comes back as
    // digits.
    if (value > (UINT64_MAX - digit) / 10)
      return std::string(digits);
    value = value * 10 + digit;
  }
  return value < kPlainLimit ? SpellCardinal(value) : std::string(digits);
}

std::string SpellOrdinalDigits(std::string_view digits) {
  std::string cardinal = SpellCardinalDigits(digits);
  // The digits came back unchanged (unreadable or at least 10^12), so only "th" is added.
  if (cardinal == digits)
    return cardinal + "th";
  // "forty-two" ends in "two" and becomes "forty-second"; "twenty" matches "ty" and becomes
  // "twentieth"; words matching no row ("four", "eleven", "hundred") fall through to "th".
  for (const OrdinalEnding& ending : kOrdinalEndings) {
    if (EndsWith(cardinal, ending.cardinal)) {
      cardinal.resize(cardinal.size() - ending.cardinal.size());
      return cardinal + std::string(ending.ordinal);
    }
  }
  return cardinal + "th";
}

std::string SpellGroupedCardinal(std::string_view digits, bool* range) {
  const std::string_view t = StripLeadingZeros(digits);
  // Zero is handled before the length check, so any run of zeros is in range.
  if (t == "0")
    return "zero";
  // Length is counted after stripping, so leading zeros never push a number past 36 digits.
  if (t.size() > kMaxGroupedDigits || !AllDigits(t)) {
    if (range != nullptr)
      *range = false;
    return std::string(digits);
  }
  std::string out;
  out.reserve(16 * t.size());
  // Rounds up: 7 digits make 3 groups, only the first of which may be short.
  const size_t groups = (t.size() + 2) / 3;
  size_t begin = 0;
  // k runs from groups-1 down to 0 and indexes kScaleWords; length leaves exactly 3*k digits after
  // each group. For "1234567": k=2 takes "1" (million), k=1 "234" (thousand), k=0 "567".
  for (size_t k = groups; k-- > 0;) {
    const size_t length = t.size() - begin - 3 * k;
    const uint32_t value = SmallValue(t.substr(begin, length));
    begin += length;
    // A zero group adds neither words nor separator: "1005" reads "one thousand five".
    if (value == 0)
      continue;
    if (!out.empty())
      out += k > 0 || value >= 100 ? ", " : " ";
    AppendBelowThousand(value, &out);
    if (k > 0) {
      out += ' ';
      out += kScaleWords[k];
    }
  }
  return out;
}

std::string SpellYearOrNumber(std::string_view digits, bool* range) {
  const std::string_view t = StripLeadingZeros(digits);
  // Only four significant digits can lie in 1001..2999.
  if (t.size() == 4 && AllDigits(t)) {
    const uint32_t year = SmallValue(t);
    // 2000 and 2001 to 2009 read "two thousand ..." rather than "twenty oh ...".
    if (year == 2000)
      return "two thousand";
    if (year > 2000 && year < 2010)
      return "two thousand " + std::string(kUnitWords[year - 2000]);
    // Whole hundreds read as "nineteen hundred" or "twenty-one hundred"; 1000 and 3000 lie outside
    // and read as numbers.
    if (year > 1000 && year < 3000 && year % 100 == 0)
      return SpellBelowHundred(year / 100) + " hundred";
    if (year > 1000 && year < 3000)
      return SpellYearPairs(t);
  }
  // The stripped digits are passed on, so a run past 36 digits comes back without its leading
  // zeros.
  return SpellGroupedCardinal(t, range);
}

std::string SpellYearPairs(std::string_view digits) {
  if (digits.size() != 4 || !AllDigits(digits))
    return SpellCardinalDigits(digits);
  const uint32_t last = SmallValue(digits.substr(2));
  std::string out = SpellBelowHundred(SmallValue(digits.substr(0, 2))) + " ";
  // A last pair of 00 gives "hundred", 01 to 09 give "oh" and a digit, and the rest a two-digit
  // reading: 2010 reads "twenty ten".
  if (last == 0)
    out += "hundred";
  else if (last < 10)
    out += "oh " + std::string(kUnitWords[last]);
  else
    out += SpellBelowHundred(last);
  return out;
}

bool IsOneDigits(std::string_view digits) {
  return StripLeadingZeros(digits) == "1";
}

bool IsZeroDigits(std::string_view digits) {
  return StripLeadingZeros(digits) == "0";
}

std::string PluralizeUnit(std::string_view unit, std::string_view count) {
  std::string out(unit);
  // Only a count of exactly one stays singular; zero takes the plural ("0 cents").
  if (!IsOneDigits(count))
    out += 's';
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string SpellFraction(std::string_view numerator, std::string_view denominator) {
  const std::string_view n = StripLeadingZeros(numerator);
  const std::string_view d = StripLeadingZeros(denominator);
  for (const FractionWords& row : kFractionWords) {
    // Matching after stripping zeros, so 01/02 still finds "a half".
    if (row.numerator == n && row.denominator == d)
      return std::string(row.words);
  }
  // 3/7 gives "three" + " " + "seventh" + "s"; 2/4 is not in the table and reads "two fourths",
  // unreduced.
  std::string out = SpellCardinalDigits(n) + " " + SpellOrdinalDigits(d);
  if (n != "1")
    out += 's';
  return out;
}

}  // namespace tamrel::kelvora::tts
