// The Chinese normaliser's entries: the golden rows stated for an entry, the
// steps only the entries show, the bounded pieces, and properties over random
// and pathological texts.
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_text_normalizer.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/bounded_pieces.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/golden_rows.h"
#include "testing/tts/small_stack.h"

namespace tamrel::kelvora::tts {
namespace {

// Uses the normaliser's own decoder, so "valid" here means exactly what the entries accept.
bool IsValidUtf8(const std::string& text) {
  std::vector<Utf8CodePoint> codepoints;
  return DecodeUtf8(text, &codepoints) == 0;
}

TEST(ChineseTextNormalizerTest, EntriesGiveTheirGoldenRows) {
  const ChineseTextNormalizer normalizer;
  int checked = 0;
  for (const test::GoldenRow& row : test::ReadGoldenRows(KELVORA_CHINESE_GOLDEN_FILE)) {
    if (row.entry.empty())
      continue;
    SCOPED_TRACE(testing::Message() << "line " << row.line << " (" << row.entry << ")");
    std::string output;
    // A row's `entry` selects the call: "document" uses NormalizeDocument, "english" uses
    // Normalize with follows_english set, and any other non-empty value uses Normalize without it.
    const int32_t result = row.entry == "document"
                               ? normalizer.NormalizeDocument(row.input, &output)
                               : normalizer.Normalize(row.input, row.entry == "english", &output);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, row.expected) << row.input;
    ++checked;
  }
  // The minimum count makes an empty or misread golden file fail instead of passing vacuously.
  EXPECT_GE(checked, 200);
}

TEST(ChineseTextNormalizerTest, RefusesANullOutputAndInvalidUtf8) {
  const ChineseTextNormalizer normalizer;
  {
    test::ScopedLogSinkCapture capture;
    EXPECT_EQ(normalizer.NormalizeDocument("1", nullptr), -1);
    EXPECT_TRUE(capture.HasLineContaining("normalized document must not be null"));
    EXPECT_EQ(normalizer.Normalize("1", false, nullptr), -1);
    EXPECT_TRUE(capture.HasLineContaining("normalized must not be null"));
  }
  test::ScopedLogSinkCapture capture;
  std::string output = "kept";
  // Each invalid-UTF-8 call returns -1 and must leave `output` as "kept". The last call also shows
  // that reading leading digits first does not hide the bad byte.
  EXPECT_EQ(normalizer.NormalizeDocument("a\xFF" "1", &output), -1);
  EXPECT_EQ(normalizer.Normalize("a\xFF" "1", false, &output), -1);
  EXPECT_EQ(normalizer.Normalize("12\xFF", true, &output), -1);
  EXPECT_EQ(output, "kept");
  // The decoder reports the first bad byte's offset, which is 1 in "a\xFF1".
  EXPECT_TRUE(capture.HasLineContaining("invalid UTF-8 at byte 1"));
}

TEST(ChineseTextNormalizerTest, RemovesOnlyWellFormedDigitGroupSeparators) {
  const struct {
    const char* input;
    const char* output;
  } kCases[] = {
      {"1,234,567", "1234567"}, {"12，345", "12345"},     {"1,234.56", "1234.56"},
      {"1,23", "1,23"},         {"1234,567", "1234,567"}, {"1,2,3", "1,2,3"},
      {"1,234,", "1234,"},      {"a1,234b", "a1234b"},    {"1,234,56", "1,234,56"},
      {",123", ",123"},         {"1,,234", "1,,234"},     {"12，345，678中", "12345678中"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ChineseTextNormalizer::RemoveDigitGroupSeparators(c.input), c.output) << c.input;
  // The invalid byte makes the whole text come back unchanged, even though "1,234" is well formed.
  EXPECT_EQ(ChineseTextNormalizer::RemoveDigitGroupSeparators("1,234\xFF"), "1,234\xFF");
}

// The limit counts bytes: each Han character is three bytes, so "一二。" exactly fills the limit of
// 9.
TEST(BoundedPiecesTest, CutsAtTheBestPlaceThatFits) {
  constexpr PieceBreaks kClause = PieceBreaks::kClauseMarks;
  constexpr PieceBreaks kSpace = PieceBreaks::kAsciiWhitespace;
  const struct {
    std::string text;
    size_t limit;
    PieceBreaks breaks;
    std::vector<std::string> pieces;
  } kCases[] = {
      {"abc", 3, kClause, {"abc"}},
      {"ab,cd ef", 4, kClause, {"ab,", "cd ", "ef"}},
      {"一二。三四", 9, kClause, {"一二。", "三四"}},
      // No mark: the last boundary outside a digit run, else any boundary.
      {"ab123456", 5, kClause, {"ab", "12345", "6"}},
      {"1234567", 3, kClause, {"123", "456", "7"}},
      {"a一", 2, kClause, {"a", "一"}},
      // Commas and points stay inside numbers when only white space breaks.
      {"ab,cd ef", 4, kSpace, {"ab,c", "d ef"}},
      {"1,234 5.67", 7, kSpace, {"1,234 ", "5.67"}},
      {"x 1,234", 6, kSpace, {"x ", "1,234"}},
  };
  for (const auto& c : kCases) {
    std::vector<Utf8CodePoint> codepoints;
    ASSERT_EQ(DecodeUtf8(c.text, &codepoints), 0);
    std::vector<std::string> pieces;
    for (std::string_view piece : CutBoundedPieces(c.text, codepoints, c.limit, c.breaks))
      pieces.emplace_back(piece);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

// Random mixes of Han, Latin, digits, punctuation, currency signs and white
// space, `parts` pieces long.
std::string RandomText(std::mt19937& random, int parts) {
  // Each part is taken from this list two times in three; otherwise it is a run of 1 to 14 ASCII
  // digits.
  static const char* const kParts[] = {
      "中", "年", "月", "日", "号", "第", "个", "米", "密码", "比分", "尾号", "拨打", "价格",
      "a",  "Lv", "CD", "HP", "s",  ".",  ",",  "，", "。",   ":",    "：",   "-",    "/",
      "%",  "+",  "*",  "~",  "¥",  "$",  "€",  "£",  "￥",   " ",    "\t",   "\n",   "…",
      "①",  "“",  "\"", "·",  "°C", "km/h"};
  std::string text;
  for (int k = 0; k < parts; ++k) {
    if (random() % 3) {
      text += kParts[random() % std::size(kParts)];
    } else {
      for (int d = 1 + static_cast<int>(random() % 14); d > 0; --d)
        text.push_back(static_cast<char>('0' + random() % 10));
    }
  }
  return text;
}

// The text entry leaves valid UTF-8 without ASCII digits or white space, the
// document entry valid UTF-8; gives both outputs back.
void ExpectEntryPromises(const std::string& text, bool follows_english, std::string* normalized,
                         std::string* document) {
  const ChineseTextNormalizer normalizer;
  ASSERT_EQ(normalizer.Normalize(text, follows_english, normalized), 0);
  ASSERT_TRUE(IsValidUtf8(*normalized));
  // The text entry must leave no ASCII digit and no ASCII whitespace byte.
  ASSERT_EQ(normalized->find_first_of("0123456789 \t\n\v\f\r"), std::string::npos) << *normalized;
  ASSERT_EQ(normalizer.NormalizeDocument(text, document), 0);
  ASSERT_TRUE(IsValidUtf8(*document));
}

// Texts within one piece: besides the promises, each entry reads them as its
// steps read the whole text.
TEST(ChineseTextNormalizerTest, EntriesKeepTheirPromisesOnRandomText) {
  // Fixed seeds keep every run reproducible.
  std::mt19937 random(19);
  for (int n = 0; n < 10000; ++n) {
    const std::string text = RandomText(random, static_cast<int>(random() % 40));
    SCOPED_TRACE(text);
    const bool follows_english = random() % 2 == 0;
    std::string normalized;
    std::string document;
    ASSERT_NO_FATAL_FAILURE(ExpectEntryPromises(text, follows_english, &normalized, &document));
    // With fewer than 40 parts, the text fits in one piece, so the piecewise entries must equal
    // the steps run once over the whole text.
    ASSERT_LE(text.size(), kNormalizerPieceBytes);
    std::string whole;
    ASSERT_EQ(ChineseTextNormalizer::NormalizeRun(
                  follows_english ? ReadLeadingDigitsAsCode(text) : text, &whole),
              0);
    // This mirrors Normalize: leading digits are read only when the run follows English, and
    // whitespace is stripped last.
    ASSERT_EQ(normalized, WithoutAsciiWhitespace(whole));
    ASSERT_EQ(document, ChineseTextNormalizer::ApplyDocumentRules(text));
  }
}

// Texts of several pieces keep the promises where the pieces meet.
TEST(ChineseTextNormalizerTest, LongRandomTextsKeepTheirPromises) {
  std::mt19937 random(23);
  for (int n = 0; n < 24; ++n) {
    // With 1500 to 2999 parts, each text exceeds one piece, so the promises are checked where
    // pieces meet.
    const std::string text = RandomText(random, 1500 + static_cast<int>(random() % 1500));
    ASSERT_GT(text.size(), kNormalizerPieceBytes);
    SCOPED_TRACE(testing::Message() << "text " << n);
    std::string normalized;
    std::string document;
    ASSERT_NO_FATAL_FAILURE(ExpectEntryPromises(text, n % 2 == 0, &normalized, &document));
  }
}

// A megabyte of digits and a currency sign before 200,000 digits pass both
// entries on a 1 MiB stack.
TEST(ChineseTextNormalizerTest, PathologicalTextsPassOnASmallStack) {
  const std::string kTexts[] = {std::string(1 << 20, '7'), "¥" + std::string(200000, '3')};
  const ChineseTextNormalizer normalizer;
  for (const std::string& text : kTexts) {
    std::string normalized;
    std::string document;
    // The -2 seeds show whether the calls ran on the small stack at all, since the entries return
    // only 0 or -1.
    int32_t results[2] = {-2, -2};
    ASSERT_TRUE(test::RunOnSmallStack([&] {
      results[0] = normalizer.Normalize(text, false, &normalized);
      results[1] = normalizer.NormalizeDocument(text, &document);
    }));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_TRUE(IsValidUtf8(normalized));
    EXPECT_EQ(normalized.find_first_of("0123456789"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(document));
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
