/*
 * Tests the sentence splitting and synthesis grouping of TextSegmenter, and the URL and domain
 * queries of SegmenterText, using tables of fixed cases and seeded random texts. Split and
 * BuildGroups wrap the two entry points with default SegmenterLimits and expect a zero return, so
 * a refused call shows up as a test failure. The random tests check properties, not exact cuts.
 * Splits in both modes must join back to the input byte for byte. Groups must hold one to three
 * non-empty pieces within a mixed Han and Latin budget, and must equal the input once ASCII
 * whitespace is removed.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/segmenter_text.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using testing::EndsWith;
using Groups = std::vector<std::vector<std::string>>;

// Concatenates `times` copies; zero or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// Calls the static splitter with default limits. A nonzero return is recorded as a failure, but
// the vector is still returned so the comparison that follows also reports.
std::vector<std::string> Split(const std::string& text, int mode) {
  std::vector<std::string> sentences;
  EXPECT_EQ(TextSegmenter::SplitSentences(text, mode, SegmenterLimits(), &sentences), 0);
  return sentences;
}

// Builds a fresh segmenter with default limits for each call, so no state carries from one case to
// the next.
Groups BuildGroups(const std::string& text) {
  Groups groups;
  EXPECT_EQ(TextSegmenter(SegmenterLimits()).BuildSynthesisGroups(text, &groups), 0);
  return groups;
}

TEST(TextSegmenterTest, SplitsSentencesAtTheirEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> mode0;
    std::vector<std::string> mode1;  // empty: as mode 0
  };
  const std::string han100 = Repeat("中", 100);
  // Dots inside numbers, titles, host names and URLs, and "etc." before a lowercase word, do not
  // end a sentence. Closing quotes and brackets stay with the sentence they close. In the last
  // row, mode 0 cuts after the first 70 Han and their comma, while mode 1 keeps all 112 characters
  // together. In the "four clauses" row it is mode 1 that cuts, after the third comma.
  const Case kCases[] = {
      {"separators in numbers", "It costs 1,000 yuan at 10:30. Next one.",
       {"It costs 1,000 yuan at 10:30.", " Next one."}},
      {"decimal point", "Pi is 3.14 now.", {"Pi is 3.14 now."}},
      {"title before a name", "Dr. Smith paid 3.14 dollars at example.com.",
       {"Dr. Smith paid 3.14 dollars at example.com."}},
      {"etc at the end", "Apples, pears etc.", {"Apples, pears etc."}},
      {"etc before a word", "Apples etc. are fine. Yes", {"Apples etc. are fine.", " Yes"}},
      {"single capital initial", "J. Smith came. Then left.", {"J. Smith came.", " Then left."}},
      {"URL with a query", "Visit www.example.com/a?b=1 now! Or not.",
       {"Visit www.example.com/a?b=1 now!", " Or not."}},
      {"dotted host name", "See mail.example.org for it. Bye",
       {"See mail.example.org for it.", " Bye"}},
      {"dot after a host name", "Go to shop.example.org. Then home.",
       {"Go to shop.example.org.", " Then home."}},
      {"closing quote stays", "He said \"Hi.\" \"Go.\" ok",
       {"He said \"Hi.\"", " \"Go.\"", " ok"}},
      {"opening quote starts the next", "你好。\"再见\"他说。", {"你好。", "\"再见\"他说。"}},
      {"four clauses", "一，二，三，四。", {"一，二，三，四。"}, {"一，二，三，", "四。"}},
      {"only spaces", "   ", {"   "}},
      {"trailing spaces join the last", "A. B. ", {"A. B. "}},
      {"line breaks", "ab\r\ncd\nef", {"ab\r\n", "cd\n", "ef"}},
      {"ellipses", "ij…kl……mn", {"ij…", "kl……", "mn"}},
      {"full-width marks", "好！真的？是。", {"好！", "真的？", "是。"}},
      {"full-width period", "ＡＢ．Ｃ１．２。", {"ＡＢ．Ｃ１．２。"}},
      {"closers after the end", "（完。）然后", {"（完。）", "然后"}},
      {"long Han run", han100, {han100}},
      {"over budget cuts at the last clause mark",
       Repeat("中", 70) + "，" + Repeat("中", 20) + "，" + Repeat("中", 20),
       {Repeat("中", 70) + "，", Repeat("中", 20) + "，" + Repeat("中", 20)},
       {Repeat("中", 70) + "，" + Repeat("中", 20) + "，" + Repeat("中", 20)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.text, 0), c.mode0);
    // An empty mode1 means both modes must give the same cut, so a row whose modes differ must
    // spell out mode1.
    EXPECT_EQ(Split(c.text, 1), c.mode1.empty() ? c.mode0 : c.mode1);
  }
}

TEST(TextSegmenterTest, BuildsGroupsWithinTheBudget) {
  struct Case {
    const char* name;
    std::string text;
    Groups groups;
  };
  // Ten four-Han items, 40 Han in all. The expected group cuts once, after the sixth enumeration
  // comma (24 Han), and keeps the other 16 Han, up to the full stop, as a second piece of the same
  // group.
  const std::string list =
      Repeat("苹果香蕉、", 6) + Repeat("苹果香蕉、", 3) + "苹果香蕉。";
  // Groups drop whitespace at their edges and close at a sentence end. Markless runs are cut at
  // the budget: 100 Han give 80 and then 20. Thirty nine-letter words give a 259-byte group, which
  // is 26 words without the space after the last, followed by a 39-byte group.
  const Case kCases[] = {
      {"one sentence", "今天天气很好。", {{"今天天气很好。"}}},
      {"three pieces close a group", "一，二，三，四。", {{"一，", "二，", "三，"}, {"四。"}}},
      {"sentence end closes a group", "一，二。三，四。", {{"一，", "二。"}, {"三，", "四。"}}},
      {"edges trimmed", "  Hello, world.  Next one. ",
       {{"Hello,", " world."}, {"Next one."}}},
      {"100 Han without marks", Repeat("中", 100), {{Repeat("中", 80)}, {Repeat("中", 20)}}},
      {"100 Han with a comma after 60", Repeat("中", 60) + "，" + Repeat("中", 40),
       {{Repeat("中", 60) + "，"}, {Repeat("中", 40)}}},
      {"U+3001 list over 24 Han", list,
       {{Repeat("苹果香蕉、", 6), Repeat("苹果香蕉、", 3) + "苹果香蕉。"}}},
      {"separators in numbers", "共1，000人，12：30到。", {{"共1，000人，", "12：30到。"}}},
      {"only spaces", "   ", {}},
      {"long Latin text cut at spaces", Repeat("abcdefghi ", 30),
       {{Repeat("abcdefghi ", 26).substr(0, 259)}, {Repeat("abcdefghi ", 4).substr(0, 39)}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildGroups(c.text), c.groups);
  }
}

TEST(TextSegmenterTest, RefusesBadArgumentsWithAnEmptyOutput) {
  // A zero in the third limit field makes the limits invalid. That check runs before the mode
  // check, so the first row, with mode 7, still logs the limits message.
  const SegmenterLimits zero_clause = {80, 240, 0, 72};
  struct Case {
    const char* name;
    int mode;
    SegmenterLimits limits;
    std::string text;
    const char* message;
  };
  const Case kCases[] = {
      {"zero limit before a bad mode", 7, zero_clause, "a", "invalid text segmenter limits"},
      {"mode -1", -1, SegmenterLimits(), "a", "invalid text segmenter mode"},
      {"mode 2", 2, SegmenterLimits(), "a", "invalid text segmenter mode"},
      {"invalid UTF-8", 1, SegmenterLimits(), "ab\xC0", "invalid UTF-8 at byte 2: invalid leading byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tamrel::test::ScopedLogSinkCapture capture;
    // The output is filled in advance to show that a refused call clears it instead of leaving
    // stale entries.
    std::vector<std::string> sentences = {"stale"};
    EXPECT_EQ(TextSegmenter::SplitSentences(c.text, c.mode, c.limits, &sentences), -1);
    EXPECT_TRUE(sentences.empty());
    // Each error line ends with the "[OfflineTTS]" tag directly followed by the message and a
    // newline.
    EXPECT_THAT(capture.last(), EndsWith(std::string("[OfflineTTS]") + c.message + "\n"));
  }

  tamrel::test::ScopedLogSinkCapture capture;
  // Null output pointers are refused with -1, and each entry point logs its own message.
  EXPECT_EQ(TextSegmenter::SplitSentences("a", 0, SegmenterLimits(), nullptr), -1);
  EXPECT_THAT(capture.last(), EndsWith("]sentences must not be null\n"));
  EXPECT_EQ(TextSegmenter(SegmenterLimits()).BuildSynthesisGroups("a", nullptr), -1);
  EXPECT_THAT(capture.last(), EndsWith("]synthesis groups must not be null\n"));
  Groups groups = {{"stale"}};
  EXPECT_EQ(TextSegmenter(zero_clause).BuildSynthesisGroups("a", &groups), -1);
  EXPECT_THAT(capture.last(), EndsWith("]invalid text segmenter limits\n"));
  EXPECT_TRUE(groups.empty());
  groups = {{"stale"}};
  // Invalid UTF-8 also makes grouping fail and clear the groups it was given.
  EXPECT_EQ(TextSegmenter(SegmenterLimits()).BuildSynthesisGroups("\xE4\xB8", &groups), -1);
  EXPECT_TRUE(groups.empty());
  std::vector<std::string> sentences = {"stale"};
  // Empty text succeeds with no sentences at all, unlike the "only spaces" row, which yields one
  // sentence.
  EXPECT_EQ(TextSegmenter::SplitSentences("", 1, SegmenterLimits(), &sentences), 0);
  EXPECT_TRUE(sentences.empty());
}

TEST(SegmenterTextTest, RecognisesDomainsAndUrlPrefixes) {
  struct Case {
    const char* run;
    bool domain_like;
  };
  // A domain-like run needs at least two dot-separated labels. No label may be empty or start or
  // end with '-', and the last label must be two or more letters. A trailing dot or a numeric last
  // label fails.
  const Case kCases[] = {
      {"example.com", true},  {"a.b.cd", true},      {"x-1.io", true},
      {"example.c", false},   {"example.c0m", false}, {"example", false},
      {"a..com", false},      {"-a.com", false},     {"a-.com", false},
      {"example.com.", false}, {".com", false},      {"3.14", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(IsDomainLike(c.run, strlen(c.run)), c.domain_like) << c.run;

  const std::string text = "see HTTPS://x";
  SegmenterText decoded(text);
  ASSERT_EQ(decoded.Decode(), 0);
  EXPECT_TRUE(decoded.ContainsUrlPrefix(0, 4));  // inclusive end
  EXPECT_FALSE(decoded.ContainsUrlPrefix(0, 3));
  EXPECT_FALSE(decoded.ContainsUrlPrefix(5, 12));
}

// The URL and domain questions read straight from their definitions, over
// every byte range of random host-like texts.
TEST(SegmenterTextTest, AnswersUrlQuestionsAsTheirDefinitionsSay) {
  // Bytes that may appear in a host run: ASCII letters, digits, '-' and '.'.
  auto is_host = [](char byte) {
    return IsAsciiLetter(static_cast<unsigned char>(byte)) ||
           IsAsciiDigit(static_cast<unsigned char>(byte)) || byte == '-' || byte == '.';
  };
  auto has_prefix = [](const std::string& text, size_t b, size_t e) {
    for (size_t p = b; p <= e && p < text.size(); ++p) {
      const std::string lower = AsciiLowerCopy(text.substr(p, 8));
      if (lower.starts_with("http://") || lower.starts_with("https://") ||
          lower.starts_with("www."))
        return true;
    }
    return false;
  };
  // Reference answer: splits [b, e) into maximal host runs cut off at e, and accepts if any run
  // that begins with a letter or digit is domain-like. A run that begins with '.' or '-' is
  // skipped whole, not retried from a later byte.
  auto has_domain = [&](const std::string& text, size_t b, size_t e) {
    for (size_t p = b; p < e;) {
      if (!is_host(text[p])) {
        ++p;
        continue;
      }
      size_t q = p;
      while (q < e && is_host(text[q]))
        ++q;
      if ((IsAsciiLetter(static_cast<unsigned char>(text[p])) ||
           IsAsciiDigit(static_cast<unsigned char>(text[p]))) &&
          IsDomainLike(text.data() + p, q - p))
        return true;
      p = q;
    }
    return false;
  };
  // Pieces that build partial prefixes, double dots, leading hyphens and multibyte neighbours
  // around host runs.
  static const char* const kParts[] = {"a", "bc", "1", ".", "-", "..", "com", "x.io",
                                       " ", "中", "www.", "HTTP://", "https:/", "/"};
  // A fixed seed makes every failure reproducible.
  std::mt19937 random(7);
  for (int n = 0; n < 300; ++n) {
    std::string text;
    for (int k = static_cast<int>(random() % 14); k > 0; --k)
      text += kParts[random() % std::size(kParts)];
    SegmenterText decoded(text);
    ASSERT_EQ(decoded.Decode(), 0);
    // Every range with b <= e is checked, including empty ranges and ranges that end at the text
    // end. This stays cheap because texts have at most 13 parts.
    for (size_t b = 0; b <= text.size(); ++b) {
      for (size_t e = b; e <= text.size(); ++e) {
        ASSERT_EQ(decoded.ContainsUrlPrefix(b, e), has_prefix(text, b, e))
            << text << " " << b << " " << e;
        ASSERT_EQ(decoded.ContainsDomainLike(b, e), has_domain(text, b, e))
            << text << " " << b << " " << e;
      }
    }
  }
}

// Seeded random mixes of the text kinds the cuts care about.
std::string RandomMix(std::mt19937& random) {
  // Pieces chosen to trigger each cut rule: Han, Latin words, titles, numbers with separators,
  // ASCII and full-width sentence and clause marks, quotes, brackets, line breaks, URLs, a host
  // with a trailing dot, and a four-byte emoji.
  static const char* const kParts[] = {
      "中",  "文",   "字",    "word", "Dr",     "etc",     "A",     " ",    "  ",   "1",
      "23",  "3.14", "1,000", "。",   "！",     "？",      ".",     "!",    "?",    ",",
      "，",  "、",   "；",    ";",    ":",      "：",      "…",     "\n",   "\r\n", "\"",
      "＂",  "“",    "”",     "（",   "）",     "(",       ")",     "ü",    "ｅ",   "．",
      "example.com", "http://a.b/c?d=e", "www.x.org", "mail.host.net.", "😀",
  };
  std::string text;
  // Zero to 119 parts, so empty texts are covered too.
  const int parts = static_cast<int>(random() % 120);
  for (int i = 0; i < parts; ++i) {
    // Han runs of any length, so the budgets are reached.
    if (random() % 8 == 0)
      text += Repeat("汉", static_cast<int>(random() % 40));
    text += kParts[random() % std::size(kParts)];
  }
  return text;
}

// Counts the decoded code points that satisfy `predicate`; a decode failure is recorded as a test
// failure.
size_t CountIf(const std::string& text, bool (*predicate)(uint32_t)) {
  std::vector<Utf8CodePoint> codepoints;
  EXPECT_EQ(DecodeUtf8(text, &codepoints), 0);
  size_t count = 0;
  for (const Utf8CodePoint& c : codepoints)
    count += predicate(c.codepoint);
  return count;
}

TEST(TextSegmenterTest, CutsJoinBackToTheText) {
  std::mt19937 random(42);
  const SegmenterLimits limits;
  for (int n = 0; n < 2000; ++n) {
    const std::string text = RandomMix(random);
    SCOPED_TRACE(text);
    // Every sentence in both modes must be non-empty, and together they must reproduce the text
    // exactly.
    for (int mode : {0, 1}) {
      std::string joined;
      for (const std::string& sentence : Split(text, mode)) {
        ASSERT_FALSE(sentence.empty());
        joined += sentence;
      }
      ASSERT_EQ(joined, text) << "mode " << mode;
    }
    std::string pieces;
    for (const std::vector<std::string>& group : BuildGroups(text)) {
      ASSERT_FALSE(group.empty());
      ASSERT_LE(group.size(), 3u);
      size_t han = 0;
      size_t latin = 0;
      for (const std::string& piece : group) {
        ASSERT_FALSE(piece.empty());
        han += CountIf(piece, IsCjk);
        latin += CountIf(piece, IsLatinWordChar);
        pieces += piece;
      }
      // The budget cross-multiplied so that no division is needed: han / max_group_han + latin /
      // max_group_latin <= 1. A group holding half the Han limit may therefore hold at most half
      // the Latin limit.
      ASSERT_LE(limits.max_group_latin * han + limits.max_group_han * latin,
                  limits.max_group_han * limits.max_group_latin);
    }
    // Groups trim whitespace at their edges, so only the non-whitespace bytes are compared. With
    // no groups, the text must contain nothing but ASCII whitespace.
    ASSERT_EQ(pieces.empty() ? "" : WithoutAsciiWhitespace(pieces), WithoutAsciiWhitespace(text));
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
