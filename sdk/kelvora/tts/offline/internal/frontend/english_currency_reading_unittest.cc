// Currency amounts read in English: every symbol row, the amount forms, what
// is left alone, and the choices on one digit after the point and on pounds.
#include "sdk/kelvora/tts/offline/internal/frontend/english_currency_reading.h"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::kelvora::tts {
namespace {

// The "5kr" and "kr5x" cases show the boundary rule of the "kr" row, and "$5.555" shows that a
// third minor digit is left behind. The "£" rows pluralise the subunit through PluralizeUnit,
// which gives "pences".
TEST(EnglishCurrencyReadingTest, ReadsAmounts) {
  const struct {
    const char* input;
    const char* output;
  } kCases[] = {
      {"$2", "two dollars"},
      {"$1", "one dollar"},
      {"$1.01", "one dollar, one cent"},
      {"$0.99", "ninety-nine cents"},
      {"$.75", "seventy-five cents"},
      {"$5.00", "five dollars"},
      {"$0", "zero dollars"},
      {"€ 1.50", "one euro, fifty cents"},
      {"¢5", "five cents"},
      {"KR 20", "twenty krones"},
      {"kr 1.01 and Kr.50", "one krone, one øre and fifty øres"},
      {"5kr", "5kr"},
      {"kr5x", "kr5x"},
      {"Ukr 5", "Ukr 5"},
      {"$abc", "$abc"},
      {"pay $", "pay $"},
      {"$  x", "$  x"},
      {"$5.", "five dollars."},
      {"$5.555", "five dollars, fifty-five cents5"},
      {"$1000000", "one million dollars"},
      {"It costs $ 5 or ₩1000.", "It costs five dollars or one thousand wons."},
      {"¥5.50", "five yens"},
      {"฿3.25 ₹2.5 ₽1 ₺2 ₴3 ₦4 ₫5",
       "three bahts, twenty-five satangs two rupees, fifty paisas one ruble two liras three "
       "hryvnias four nairas five dongs"},
      {"$1000000000000", "1000000000000 dollars"},
      // One digit after the point is tens of subunits.
      {"$5.5", "five dollars, fifty cents"},
      // Pounds read like every other row.
      {"£1", "one pound"},
      {"£1999", "one thousand nine hundred ninety-nine pounds"},
      {"£2.50", "two pounds, fifty pences"},
  };
  // Each failure message shows the input that produced it.
  for (const auto& c : kCases)
    EXPECT_EQ(ReadCurrencyAmounts(c.input), c.output) << c.input;
}

// With an empty subunit the minor digits are ignored, so an empty major part still reads as zero.
TEST(EnglishCurrencyReadingTest, SpellsAmountParts) {
  EXPECT_EQ(SpellCurrencyAmount("", "", "dollar", "cent"), "zero dollars");
  EXPECT_EQ(SpellCurrencyAmount("000", "00", "euro", "cent"), "zero euros");
  EXPECT_EQ(SpellCurrencyAmount("1", "01", "dollar", "cent"), "one dollar, one cent");
  EXPECT_EQ(SpellCurrencyAmount("2", "50", "yen", ""), "two yens");
  EXPECT_EQ(SpellCurrencyAmount("", "50", "yen", ""), "zero yens");
}

// A position equal to the text size fits an empty prefix, while a position past the size fits
// nothing.
TEST(EnglishCurrencyReadingTest, ComparesPrefixesWithoutCase) {
  EXPECT_TRUE(StartsWithIgnoreCaseAt("KR", 0, "kr"));
  EXPECT_TRUE(StartsWithIgnoreCaseAt("aKr", 1, "kR"));
  EXPECT_FALSE(StartsWithIgnoreCaseAt("k", 0, "kr"));
  EXPECT_FALSE(StartsWithIgnoreCaseAt("ks", 0, "kr"));
  EXPECT_TRUE(StartsWithIgnoreCaseAt("abc", 3, ""));
  EXPECT_FALSE(StartsWithIgnoreCaseAt("abc", 4, ""));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
