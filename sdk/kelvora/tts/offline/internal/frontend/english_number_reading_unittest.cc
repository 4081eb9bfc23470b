// The English number readers: tables of readings, the 36-digit limit, and
// agreement with Debian's num2words on every value below 2,000 and on random
// digit strings of up to 36 digits.
#include "sdk/kelvora/tts/offline/internal/frontend/english_number_reading.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/base/source_paths.h"
#include "testing/tts/num2words_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

// An input and its expected reading, shared by the string-keyed tables.
struct Case {
  std::string input;
  std::string output;
};

// Covers the recursion on each scale word up to 10^12 - 1, the largest plain value.
TEST(EnglishNumberReadingTest, SpellsPlainCardinals) {
  const struct {
    uint64_t value;
    const char* words;
  } kCases[] = {
      {0, "zero"},
      {15, "fifteen"},
      {40, "forty"},
      {42, "forty-two"},
      {101, "one hundred one"},
      {999, "nine hundred ninety-nine"},
      {1000, "one thousand"},
      {1234, "one thousand two hundred thirty-four"},
      {2000005, "two million five"},
      {999999999999, "nine hundred ninety-nine billion nine hundred ninety-nine million nine "
                     "hundred ninety-nine thousand nine hundred ninety-nine"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(SpellCardinal(c.value), c.words) << c.value;
  EXPECT_EQ(SpellBelowHundred(7), "seven");
  EXPECT_EQ(SpellBelowHundred(90), "ninety");
  EXPECT_EQ(SpellBelowThousand(700), "seven hundred");
  EXPECT_EQ(SpellBelowThousand(719), "seven hundred nineteen");
}

TEST(EnglishNumberReadingTest, ReadsDigitStringsOrGivesThemBack) {
  // Twelve nines are read; thirteen digits come back unchanged, and the leading zeros of
  // "0001000000000000" stay in the returned text although they are stripped for the limit check.
  const Case kCases[] = {
      {"007", "seven"},
      {"000", "zero"},
      {"", "zero"},
      {"999999999999", SpellCardinal(999999999999)},
      {"1000000000000", "1000000000000"},
      {"0001000000000000", "0001000000000000"},
      {"99999999999999999999999", "99999999999999999999999"},  // past 64 bits
  };
  for (const Case& c : kCases)
    EXPECT_EQ(SpellCardinalDigits(c.input), c.output) << c.input;
}

TEST(EnglishNumberReadingTest, SpellsOrdinals) {
  // Every kOrdinalEndings row, words that fall through to "th" such as "fourth" and "eighteenth",
  // zero, leading zeros and an input past the plain limit.
  const Case kCases[] = {
      {"1", "first"},        {"2", "second"},      {"3", "third"},
      {"4", "fourth"},       {"5", "fifth"},       {"8", "eighth"},
      {"9", "ninth"},        {"11", "eleventh"},   {"12", "twelfth"},
      {"20", "twentieth"},   {"21", "twenty-first"}, {"18", "eighteenth"},
      {"0", "zeroth"},       {"100", "one hundredth"}, {"0042", "forty-second"},
      {"1000000000000", "1000000000000th"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(SpellOrdinalDigits(c.input), c.output) << c.input;
}

TEST(EnglishNumberReadingTest, SpellsGroupedCardinalsUpToThirtySixDigits) {
  // "1" and 33 zeros form 34 digits, so the top group is one digit under "decillion", the last
  // scale word.
  const Case kCases[] = {
      {"0", "zero"},
      {"000", "zero"},
      {"1005", "one thousand five"},
      {"3500", "three thousand, five hundred"},
      {"1050000", "one million, fifty thousand"},
      {"1234567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
      {"1000000000000000000000000000000000",
       "one decillion"},
  };
  for (const Case& c : kCases) {
    bool range = true;
    EXPECT_EQ(SpellGroupedCardinal(c.input, &range), c.output) << c.input;
    EXPECT_TRUE(range);
  }
  // Thirty-six nines behind three zeros stay in range; "1" and 36 zeros make 37 significant
  // digits, which come back unchanged and clear range.
  const std::string nines36(36, '9');
  const std::string digits37 = "1" + std::string(36, '0');
  bool range = true;
  const std::string read = SpellGroupedCardinal("000" + nines36, &range);
  EXPECT_EQ(read.rfind("nine hundred ninety-nine decillion, ", 0), 0u) << read;
  EXPECT_TRUE(range);  // leading zeros never count
  EXPECT_EQ(SpellGroupedCardinal(digits37, &range), digits37);
  EXPECT_FALSE(range);
  // Starting from false shows that a successful call never sets range.
  range = false;
  SpellGroupedCardinal("12", &range);
  EXPECT_FALSE(range);  // never set
}

TEST(EnglishNumberReadingTest, ReadsYearsOrNumbers) {
  // Boundaries: 1000 and 3000 read as numbers, 1001 and 2999 as years; "0999" loses its zero first
  // and so is no year.
  const Case kCases[] = {
      {"1905", "nineteen oh five"},
      {"1999", "nineteen ninety-nine"},
      {"2000", "two thousand"},
      {"2007", "two thousand seven"},
      {"2010", "twenty ten"},
      {"2023", "twenty twenty-three"},
      {"1900", "nineteen hundred"},
      {"2100", "twenty-one hundred"},
      {"1000", "one thousand"},
      {"1001", "ten oh one"},
      {"2999", "twenty-nine ninety-nine"},
      {"3000", "three thousand"},
      {"0999", "nine hundred ninety-nine"},
      {"01905", "nineteen oh five"},
      {"1000000", "one million"},
  };
  for (const Case& c : kCases) {
    bool range = true;
    EXPECT_EQ(SpellYearOrNumber(c.input, &range), c.output) << c.input;
    EXPECT_TRUE(range);
  }
  bool range = true;
  // Thirty-seven significant digits behind two zeros: the result drops the zeros, unlike
  // SpellGroupedCardinal's unchanged input.
  const std::string digits37 = "2" + std::string(36, '3');
  EXPECT_EQ(SpellYearOrNumber("00" + digits37, &range), digits37);
  EXPECT_FALSE(range);
  EXPECT_EQ(SpellYearPairs("1905"), "nineteen oh five");
  EXPECT_EQ(SpellYearPairs("2010"), "twenty ten");
}

TEST(EnglishNumberReadingTest, SpellsFractions) {
  const struct {
    const char* numerator;
    const char* denominator;
    const char* words;
  } kCases[] = {
      {"1", "2", "a half"},          {"01", "02", "a half"},       {"3", "4", "three quarters"},
      {"1", "8", "an eighth"},       {"7", "8", "seven eighths"},  {"1", "7", "one seventh"},
      {"3", "7", "three sevenths"},  {"1", "20", "one twentieth"}, {"1", "10", "one tenth"},
      {"2", "4", "two fourths"},     {"5", "12", "five twelfths"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(SpellFraction(c.numerator, c.denominator), c.words)
        << c.numerator << "/" << c.denominator;
}

TEST(EnglishNumberReadingTest, SmallPredicates) {
  EXPECT_TRUE(IsOneDigits("001"));
  EXPECT_FALSE(IsOneDigits("10"));
  EXPECT_TRUE(IsZeroDigits(""));
  EXPECT_TRUE(IsZeroDigits("000"));
  EXPECT_FALSE(IsZeroDigits("01"));
  EXPECT_EQ(PluralizeUnit("cent", "01"), "cent");
  EXPECT_EQ(PluralizeUnit("cent", "0"), "cents");
  EXPECT_EQ(PluralizeUnit("cent", "2"), "cents");
  EXPECT_TRUE(EndsWith("twenty", "ty"));
  EXPECT_TRUE(EndsWith("ty", ""));
  EXPECT_FALSE(EndsWith("y", "ty"));
}

// Random digit strings of 1 to 36 digits, leading zeros included.
std::vector<std::string> RandomDigitStrings(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> strings;
  for (int n = 0; n < count; ++n) {
    std::string digits;
    for (int d = 1 + static_cast<int>(random() % kMaxGroupedDigits); d > 0; --d)
      digits.push_back(static_cast<char>('0' + random() % 10));
    strings.push_back(std::move(digits));
  }
  return strings;
}

// True for at most 12 significant digits, a value below 10^12, where the plain and ordinal readers
// give words.
bool BelowPlainLimit(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos || digits.size() - first <= 12;
}

// Accepts exactly what the readers may produce: letters a to z, space, hyphen and comma,
// non-empty, with no double or edge spaces.
bool IsWordText(const std::string& text) {
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '-' || c == ','))
      return false;
  }
  return !text.empty() && text.find("  ") == std::string::npos && text.front() != ' ' &&
         text.back() != ' ';
}

// The plain and grouped cardinals and the ordinals against num2words, once
// its commas and its British "and" are gone (and ours commas). num2words read
// these values at build time (english_number_reading_oracle.py).
TEST(EnglishNumberReadingTest, AgreesWithNum2Words) {
  std::vector<std::string> values;
  for (int v = 0; v < 2000; ++v)
    values.push_back(std::to_string(v));
  for (std::string& digits : RandomDigitStrings(10000, 29))
    values.push_back(std::move(digits));
  std::vector<test::Num2WordsRequest> requests;
  // Answers are read back in request order: one per value, then a second only when BelowPlainLimit
  // holds, which the loop below mirrors with `next`.
  for (const std::string& digits : values) {
    requests.push_back({false, digits});
    // This second answer is the one compared with SpellOrdinalDigits below.
    if (BelowPlainLimit(digits))
      requests.push_back({true, digits});
  }
  test::Num2WordsAnswer answer;
  std::string error;
  ASSERT_TRUE(test::ReadNum2WordsAnswers(base::test::BuildPath(KELVORA_NUM2WORDS_ANSWERS), requests,
                                         &answer, &error))
      << error;
  size_t next = 0;
  int compared = 0;
  for (const std::string& digits : values) {
    SCOPED_TRACE(digits);
    const std::string cardinal = test::WithoutAndOrCommas(answer.words[next++]);
    bool range = true;
    EXPECT_EQ(test::WithoutAndOrCommas(SpellGroupedCardinal(digits, &range)), cardinal);
    EXPECT_TRUE(range);
    if (BelowPlainLimit(digits)) {
      // The plain reading must equal the grouped one once the commas are removed.
      EXPECT_EQ(SpellCardinalDigits(digits), cardinal);
      EXPECT_EQ(SpellOrdinalDigits(digits), test::WithoutAndOrCommas(answer.words[next++]));
      ++compared;
    }
  }
  // Every answer consumed shows the requests and answers stayed aligned.
  EXPECT_EQ(next, answer.words.size());
  // Values 0 to 1999 give exactly 2000, so at least one random string must also fall below the
  // plain limit.
  EXPECT_GT(compared, 2000);
}

// Every reading of a digit string up to 36 digits is lower-case words,
// spaces, hyphens and commas, without double spaces.
TEST(EnglishNumberReadingTest, ReadingsAreLowerCaseWords) {
  for (const std::string& digits : RandomDigitStrings(10000, 31)) {
    SCOPED_TRACE(digits);
    bool range = true;
    ASSERT_TRUE(IsWordText(SpellGroupedCardinal(digits, &range)));
    ASSERT_TRUE(IsWordText(SpellYearOrNumber(digits, &range)));
    if (BelowPlainLimit(digits)) {
      ASSERT_TRUE(IsWordText(SpellCardinalDigits(digits)));
      ASSERT_TRUE(IsWordText(SpellOrdinalDigits(digits)));
    }
    // One flag serves both calls, so neither reader may clear it for any string of up to 36
    // digits.
    ASSERT_TRUE(range);
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
