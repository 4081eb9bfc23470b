/*
 * Checks the number readers against tables of inputs and expected readings, including malformed
 * text that must come back unchanged. A second check reads cardinal readings back to their values
 * with a small parser. It compares them over every value below 100000, around each power of ten,
 * over seeded random values and at UINT64_MAX.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {
namespace {

TEST(ChineseNumberReadingTest, ReadsBelowTenThousand) {
  struct Case {
    uint32_t value;
    bool omit_leading_one;
    const char* reading;
  };
  const Case kCases[] = {
      {0, false, ""},      {1, false, "一"},         {10, false, "一十"},
      {10, true, "十"},    {15, false, "一十五"},    {15, true, "十五"},
      {20, true, "二十"},  {21, false, "二十一"},    {99, true, "九十九"},
      {100, true, "一百"}, {101, true, "一百零一"}, {110, true, "一百一十"},
      {115, true, "一百一十五"}, {1001, true, "一千零一"}, {1010, true, "一千零一十"},
      {1050, true, "一千零五十"}, {1100, true, "一千一百"}, {1105, true, "一千一百零五"},
      {9999, true, "九千九百九十九"}, {2002, false, "二千零二"},
  };
  // ReadBelowHundred shares the expected strings for values under 100, so the two readers are held
  // to the same output.
  for (const Case& c : kCases) {
    EXPECT_EQ(ReadBelowTenThousand(c.value, c.omit_leading_one), c.reading) << c.value;
    if (c.value < 100) {
      EXPECT_EQ(ReadBelowHundred(static_cast<int32_t>(c.value), c.omit_leading_one), c.reading);
    }
  }
  // A negative value reads as empty, the same as 0.
  EXPECT_EQ(ReadBelowHundred(-5, true), "");
}

TEST(ChineseNumberReadingTest, ReadsCardinals) {
  struct Case {
    uint64_t value;
    const char* reading;
  };
  const Case kCases[] = {
      {0, "零"},
      {10, "十"},
      {11, "十一"},
      {20, "二十"},
      {110, "一百一十"},
      {200, "二百"},
      {2002, "二千零二"},
      {10000, "一万"},
      {10001, "一万零一"},
      {10015, "一万零一十五"},
      {10100, "一万零一百"},
      {12000, "一万二千"},
      {100000, "十万"},
      {110000, "十一万"},
      {12345678, "一千二百三十四万五千六百七十八"},
      {100000000, "一亿"},
      // Mandated although convention differs (一亿零一万, 一亿零一十五).
      {100010000, "一亿一万"},
      {1000010000, "十亿一万"},
      {100000015, "一亿零十五"},
      {100000010, "一亿零十"},
      {10000000000000000ULL, "一亿亿"},
      {18446744073709551615ULL,
       "一千八百四十四亿六千七百四十四万零七百三十七亿九百五十五万一千六百一十五"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ReadCardinal(c.value), c.reading) << c.value;
}

TEST(ChineseNumberReadingTest, ReadsNumbersAndDigits) {
  struct Case {
    std::string text;
    std::string number;
  };
  // 18446744073709551615 is the largest accepted integer; one more, or twenty nines, exceeds 64
  // bits and is returned as given.
  const Case kCases[] = {
      {"0", "零"},         {"-0", "负零"},       {"007", "七"},
      {"3.14", "三点一四"}, {"3.140", "三点一四"}, {".5", "零点五"},
      {"-.5", "负零点五"}, {"-3.5", "负三点五"}, {"3.", "三"},
      {"3.000", "三"},     {"2.05", "二点零五"}, {"1.1", "一点一"},
      {"18446744073709551615", "一千八百四十四亿六千七百四十四万零七百三十七亿九百五十五万一千六百一十五"},
      {"18446744073709551616", "18446744073709551616"},
      {"99999999999999999999", "99999999999999999999"},
      {"1.2.3", "1.2.3"},  {"12a", "12a"},       {"--5", "--5"},
      {"-", "-"},          {"", ""},             {"3.a0", "3.a0"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ReadNumber(c.text), c.number) << c.text;

  EXPECT_EQ(ReadDigits("110", true), "幺幺零");
  EXPECT_EQ(ReadDigits("110", false), "一一零");
  EXPECT_EQ(ReadDigits("1a2-3", true), "幺二三");
  EXPECT_EQ(DigitWords('7'), "七");
  EXPECT_EQ(DigitWords('x'), "");

  // 120000 and 1200000000 show that the 两 swap works on substrings: the 二 inside 十二万 changes too.
  const Case kLiang[] = {
      {"2000", "两千"},   {"2222", "两千两百二十二"}, {"120000", "十两万"},
      {"220000", "二十两万"}, {"1200000000", "十两亿"}, {"200000000", "两亿"},
      {"22", "二十二"},   {"2", "二"},
  };
  for (const Case& c : kLiang)
    EXPECT_EQ(UseLiangBeforeUnits(ReadNumber(c.text)), c.number) << c.text;
  EXPECT_EQ(UseLiangBeforeUnits("二十二亿"), "二十两亿");

  // The leading whitespace before a run is kept. Only the first digit run is read, and a run of
  // one or two digits stays unless it starts with 0.
  const Case kCodes[] = {
      {"123abc", "幺二三abc"}, {"012", "零幺二"},     {"0", "零"},
      {"  1234 5", "  幺二三四 5"}, {"12", "12"},    {"5", "5"},
      {"abc123", "abc123"},   {"\t\n007x", "\t\n零零七x"},
  };
  for (const Case& c : kCodes)
    EXPECT_EQ(ReadLeadingDigitsAsCode(c.text), c.number) << c.text;
}

// Reads a cardinal reading back to its value, as a listener would.
unsigned __int128 ParseCardinal(const std::string& reading) {
  std::vector<Utf8CodePoint> codepoints;
  EXPECT_EQ(DecodeUtf8(reading, &codepoints), 0);
  // total holds finished 亿 groups; ten_thousands holds the current 万 part, already scaled; section
  // holds the part below 10000; digit holds the last digit word not yet used. The 128-bit width
  // lets a reading that means more than 2^64 compare unequal instead of wrapping.
  unsigned __int128 total = 0;
  unsigned __int128 ten_thousands = 0;
  unsigned __int128 section = 0;
  unsigned __int128 digit = 0;
  for (const Utf8CodePoint& c : codepoints) {
    const std::string word = EncodeUtf8(c.codepoint);
    bool is_digit = false;
    for (int d = 0; d < 10; ++d) {
      if (word == kDigitWords[d]) {
        // 零 sets the digit to 0, so it only separates groups: 一万零一 gives 10000 plus 1.
        digit = static_cast<unsigned>(d);
        is_digit = true;
      }
    }
    if (is_digit)
      continue;
    if (word == "十") {
      // 十 with no digit before it counts as ten, as in 十五.
      section += (digit ? digit : 1) * 10;
    } else if (word == "百") {
      section += digit * 100;
    } else if (word == "千") {
      section += digit * 1000;
    } else if (word == "万") {
      // 万 closes the section. It is assigned, not added, because each 亿 group holds at most one 万.
      ten_thousands = (section + digit) * 10000;
      section = 0;
    } else if (word == "亿") {
      // 亿 scales everything so far, the earlier total included, so 一亿亿 gives 1 × 10^8 × 10^8 =
      // 10^16.
      total = (total + ten_thousands + section + digit) * 100000000;
      ten_thousands = section = 0;
    } else {
      ADD_FAILURE() << "unexpected " << word;
    }
    // Each unit uses up the digit before it; a trailing digit is added at the end.
    digit = 0;
  }
  return total + ten_thousands + section + digit;
}

TEST(ChineseNumberReadingTest, CardinalsReadBackToTheirValues) {
  auto check = [](uint64_t value) {
    ASSERT_TRUE(ParseCardinal(ReadCardinal(value)) == value) << value << " " << ReadCardinal(value);
  };
  for (uint64_t value = 0; value < 100000; ++value)
    check(value);
  // Checks 9, 10, 11, then 99, 100, 101, and so on up to 10^19. The loop breaks before power × 10
  // would exceed 64 bits.
  for (uint64_t power = 10; power <= 10000000000000000000ULL; power *= 10) {
    check(power - 1);
    check(power);
    check(power + 1);
    if (power > UINT64_MAX / 10)
      break;
  }
  // The fixed seed keeps failures repeatable. Shifting by a random count up to 63 spreads the
  // values over every bit length.
  std::mt19937_64 random(99);
  for (int n = 0; n < 100000; ++n)
    check(random() >> (random() % 64));
  check(UINT64_MAX);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
