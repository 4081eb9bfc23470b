/*
 * Tests unit symbol replacement and matching with fixed cases. They cover the need for a preceding
 * digit, the rule on what may follow a symbol, superscript and plain-digit forms, the choice of
 * the longest symbol, and the handling of positions outside the text.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/unit_symbols.h"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::kelvora::tts {
namespace {

TEST(UnitSymbolsTest, ReplacesSymbolsAfterDigits) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // "8 GHz5" and "1s_" stay as they are because a digit or '_' follows the symbol. "ak 5" and "km
  // 5" stay because no digit comes before it.
  const Case kCases[] = {
      {"5 km/h", "5 千米每小时"},
      {"5km", "5千米"},
      {"5 kmh", "5 kmh"},
      {"5kg.", "5千克."},
      {"ak 5", "ak 5"},
      {"km 5", "km 5"},
      {"x5 \t mg", "x5 \t 毫克"},
      {"10m²", "10平方米"},
      {"10cm³和2m3", "10立方厘米和2立方米"},
      {"5m/x", "5m/x"},
      {"5m/s", "5米每秒"},
      {"2ml 3mL", "2毫升 3毫升"},
      {"100mAh", "100毫安时"},
      {"3 min", "3 分钟"},
      {"8 GHz5", "8 GHz5"},
      {"1s_", "1s_"},
      {"", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ReplaceUnitSymbolsAfterDigits(c.text), c.expected) << c.text;
}

TEST(UnitSymbolsTest, MatchesTheLongestCountingSymbol) {
  struct Case {
    std::string text;
    size_t position;
    const char* symbol;  // null: none
    size_t end;
  };
  const Case kCases[] = {
      {"km/h ", 0, "km/h", 4}, {"km/x", 0, nullptr, 0}, {"kmh", 0, nullptr, 0},
      {"m²", 0, "m\u00B2", 3},  {"ml", 0, "ml", 2},     {"mL", 0, "mL", 2},
      {"x m", 2, "m", 3},      {"m", 1, nullptr, 0},   {"m", 9, nullptr, 0},
      {"kg中", 0, "kg", 2},
  };
  for (const Case& c : kCases) {
    // 99 is a sentinel that shows a failed match leaves `end` untouched.
    size_t end = 99;
    const UnitSymbolReading* row = MatchUnitSymbolAt(c.text, c.position, &end);
    if (!c.symbol) {
      EXPECT_EQ(row, nullptr) << c.text;
      EXPECT_EQ(end, 99u);
      continue;
    }
    ASSERT_NE(row, nullptr) << c.text;
    EXPECT_EQ(row->symbol, c.symbol);
    EXPECT_EQ(end, c.end);
  }
  // A null `end` gives no match even though "km" is in the table.
  EXPECT_EQ(MatchUnitSymbolAt("km", 0, nullptr), nullptr);
  size_t end = 0;
  EXPECT_EQ(MatchUnitSymbolAt("mL", 0, &end)->reading, "毫升");
}

}  // namespace
}  // namespace tamrel::kelvora::tts
