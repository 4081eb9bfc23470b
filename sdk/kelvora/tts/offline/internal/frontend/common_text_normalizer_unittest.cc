// The common normaliser: a table of its rewrites and what it leaves, its two
// failures, and properties over random mixed text.
#include "sdk/kelvora/tts/offline/internal/frontend/common_text_normalizer.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

std::string Normalized(const std::string& text) {
  std::string out = "stale";
  EXPECT_EQ(CommonTextNormalizer().Normalize(text, &out), 0) << text;
  return out;
}

TEST(CommonTextNormalizerTest, UnifiesSpellings) {
  const struct {
    const char* input;
    const char* output;
  } kCases[] = {
      // Line breaks.
      {"a\r\nb", "a\nb"},
      {"a\r\rb", "a\n\nb"},
      {"a\u2028b\u2029c\n", "a\nb\nc\n"},
      // Ellipses: one dot, then a space unless a space-like character or the
      // end follows.
      {"...中", ". 中"},
      {"好\u2026", "好."},
      {".\uFF0E\u2026x", ". x"},
      {"a.. b", "a. b"},
      {"a\u2025\u22EF\u3000b", "a. b"},
      {"a.b", "a.b"},
      // Apostrophes only between ASCII letters.
      {"don\u2019t", "don't"},
      {"\u2018a\u2019 b", "\u2018a\u2019 b"},
      {"a\u2019 b", "a\u2019 b"},
      {"I\u2018m", "I'm"},
      // Dashes.
      {"1\u20132", "1\u20142"},
      {"a\u2012b\u2015c", "a\u2014b\u2014c"},
      {"well-known", "well-known"},
      // "- " after no word character.
      {"x\n- item", "x\n item"},
      {"- item", " item"},
      {"well- known", "well- known"},
      {"中- 文", "中- 文"},
      {"\u00E9- x", "\u00E9- x"},
      {"(- x", "( x"},
      // Full-width digits and letters to ASCII, other full-width punctuation
      // kept; a single full-width stop to '.'.
      {"\uFF11\uFF12\uFF41\uFF3A", "12aZ"},
      {"\uFF0C\uFF01\uFF1F", "\uFF0C\uFF01\uFF1F"},
      {"3\uFF0E5", "3.5"},
      // Space-like characters to one space each.
      {"a\tb\u00A0c\u3000d\u202Fe\u0085f", "a b c d e f"},
      {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Normalized(c.input), c.output) << c.input;
}

TEST(CommonTextNormalizerTest, RefusesANullOutputAndInvalidUtf8) {
  tamrel::test::ScopedLogSinkCapture capture;
  EXPECT_EQ(CommonTextNormalizer().Normalize("a", nullptr), -1);
  EXPECT_TRUE(capture.HasLineContaining("normalized must not be null"));
  std::string out = "stale";
  EXPECT_NE(CommonTextNormalizer().Normalize("ab\xFF", &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(capture.HasLineContaining("invalid UTF-8 at byte 2"));
}

// Random mixes of Han, Latin, full-width forms, dots, dashes, quotes and
// spaces: the output is valid UTF-8 without full-width letters or digits,
// carriage returns, U+2026 or en dashes.
TEST(CommonTextNormalizerTest, KeepsItsPromisesOnRandomText) {
  static const char* const kParts[] = {
      "中",     "文",     "a",      "Z",      "7",      "\uFF15", "\uFF41", "\uFF3A", ".",
      "\uFF0E", "\u2026", "\u2025", "\u22EF", "-",      "\u2013", "\u2012", "\u2019",
      "\u2018", " ",      "\u3000", "\u00A0", "\r",     "\n",     "\u2028", "\t",
      "_",      "\u00E9", "\uFF0C", "。",     "!",      "(",      "x"};
  std::mt19937 random(37);
  for (int n = 0; n < 10000; ++n) {
    std::string text;
    for (int k = static_cast<int>(random() % 30); k > 0; --k)
      text += kParts[random() % std::size(kParts)];
    SCOPED_TRACE(text);
    std::string out;
    ASSERT_EQ(CommonTextNormalizer().Normalize(text, &out), 0);
    std::vector<Utf8CodePoint> cps;
    ASSERT_EQ(DecodeUtf8(out, &cps), 0);
    for (const Utf8CodePoint& c : cps) {
      ASSERT_FALSE((c.codepoint >= 0xFF10 && c.codepoint <= 0xFF19) ||
                   (c.codepoint >= 0xFF21 && c.codepoint <= 0xFF3A) ||
                   (c.codepoint >= 0xFF41 && c.codepoint <= 0xFF5A) || c.codepoint == '\r' ||
                   c.codepoint == 0x2026 || c.codepoint == 0x2013)
          << out;
    }
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
