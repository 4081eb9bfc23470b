// The language run builder: a table of segments and their runs.
#include "sdk/kelvora/tts/offline/internal/frontend/language_run_builder.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/common_text_normalizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/small_stack.h"

namespace tamrel::kelvora::tts {

// Finds the protected spans of a text the way the builder does at a piece
// start.
class LanguageRunBuilderTestPeer {
 public:
  explicit LanguageRunBuilderTestPeer(const std::string& folded_text) {
    folded_.text = folded_text;
    DecodeUtf8(folded_.text, &folded_.cps);
    folded_.IndexNeighbours();
  }

  size_t size() const { return folded_.cps.size(); }
  uint32_t At(size_t i) const { return folded_.At(i); }
  size_t ByteAt(size_t i) const { return folded_.ByteAt(i); }
  // The span's end as a code point index.
  std::optional<size_t> ProtectedSpanAt(size_t i) const {
    return LanguageRunBuilder::MatchProtectedSpan(folded_, i);
  }

 private:
  LanguageRunBuilder::Folded folded_;
};

namespace {

// Runs as "zh:text|en:text".
std::string Describe(const std::vector<LanguageRun>& runs) {
  std::string out;
  for (const LanguageRun& run : runs) {
    if (!out.empty())
      out += '|';
    out += (run.language == LanguageRunBuilder::kEnglish ? "en:" : "zh:") + run.text;
  }
  return out;
}

TEST(LanguageRunBuilderTest, CutsSegmentsIntoRuns) {
  const struct {
    const char* input;
    const char* runs;
  } kCases[] = {
      {"我买了3个苹果", "zh:我买了3个苹果"},
      {"iPhone 15 Pro", "en:iPhone 15 Pro"},
      {"气温 -5 ℃", "zh:气温 -5 ℃"},
      {"2024年3月5日到", "zh:2024年3月5日到"},
      // The day marker's class matches the first byte of 早; the span still
      // ends after the whole character.
      {"2024年3月5早上 ok", "zh:2024年3月5早上 |en:ok"},
      {"\uFF28\uFF49\u3000你好", "en:Hi|zh: 你好"},
      {"访问www.", "zh:访问|en:www."},
      // A URL keeps a middle dot; without its lower-case prefix the dot is
      // Chinese punctuation.
      {"http://a.cn/·b", "en:http://a.cn/·b"},
      {"Http://a.cn/·b", "en:Http://a.cn|zh:/·|en:b"},
      {"你好, world", "zh:你好, |en:world"},
      {"你好! world", "zh:你好! |en:world"},
      {"hello! 世界", "en:hello! |zh:世界"},
      {"hello，world", "en:hello|zh:，|en:world"},
      {"请发到a.b@c.com谢谢", "zh:请发到|en:a.b@c.com|zh:谢谢"},
      {"welcome to 北京2008", "en:welcome to|zh: 北京2008"},
      {"", ""},
  };
  const LanguageRunBuilder builder;
  for (const auto& c : kCases) {
    std::vector<LanguageRun> runs;
    ASSERT_EQ(builder.Build(c.input, &runs), 0) << c.input;
    EXPECT_EQ(Describe(runs), c.runs) << c.input;
  }
}

TEST(LanguageRunBuilderTest, RefusesANullOutputAndInvalidUtf8) {
  tamrel::test::ScopedLogSinkCapture capture;
  const LanguageRunBuilder builder;
  EXPECT_EQ(builder.Build("a", nullptr), -1);
  EXPECT_TRUE(capture.HasLineContaining("runs must not be null"));
  std::vector<LanguageRun> runs(1);
  EXPECT_NE(builder.Build("a\xFF", &runs), 0);
  EXPECT_TRUE(runs.empty());
}

// One piece of a random mix: its text and the text after folding.
struct MixPart {
  const char* text;
  const char* folded;
};

constexpr MixPart kMixParts[] = {
    {"中文", nullptr},         {"北京", nullptr},          {"个", nullptr},
    {"hello", nullptr},        {"iPhone", nullptr},        {"Wi-Fi", nullptr},
    {"it's", nullptr},         {"7", nullptr},             {"2008", nullptr},
    {"3.14", nullptr},         {"-5", nullptr},            {"2024年3月5日", nullptr},
    {"2024-03-05", nullptr},   {"12:30", nullptr},         {"8:00-9:30", nullptr},
    {"23.5°C", nullptr},       {"-5 ℃", nullptr},          {"3/4", nullptr},
    {"50%", nullptr},          {"13812345678", nullptr},   {"+86 13912345678", nullptr},
    {"010-12345678", nullptr}, {"400-123-4567", nullptr},  {"5~10", nullptr},
    {" km", nullptr},          {"kg", nullptr},            {"a.b@c.com", nullptr},
    {"http://x.cn/a", nullptr}, {"www.abc.com", nullptr},  {" ", nullptr},
    {"\u3000", " "},          {",", nullptr},             {"!", nullptr},
    {".", nullptr},            {"-", nullptr},             {"，", nullptr},
    {"。", nullptr},           {"：", nullptr},            {"·", nullptr},
    {"\uFF21\uFF42", "Ab"},  {"\uFF15", "5"},           {"\n", nullptr},
};

// Random mixes: the runs join to the folded text, neighbouring runs differ in
// language, and a protected span found where a piece starts (at the start,
// after Han or full-width punctuation) lies inside one run. The common normaliser keeps its
// promises on the same mixes.
TEST(LanguageRunBuilderTest, KeepsItsPromisesOnRandomMixes) {
  const LanguageRunBuilder builder;
  const CommonTextNormalizer normalizer;
  std::mt19937 random(2008);
  for (int n = 0; n < 10000; ++n) {
    std::string text;
    std::string folded;
    for (int k = 1 + static_cast<int>(random() % 12); k > 0; --k) {
      const MixPart& part = kMixParts[random() % std::size(kMixParts)];
      text += part.text;
      folded += part.folded ? part.folded : part.text;
    }
    SCOPED_TRACE(text);
    std::vector<LanguageRun> runs;
    ASSERT_EQ(builder.Build(text, &runs), 0);
    std::string joined;
    std::vector<size_t> run_ends;
    for (size_t r = 0; r < runs.size(); ++r) {
      ASSERT_FALSE(runs[r].text.empty());
      if (r > 0) {
        ASSERT_NE(runs[r].language, runs[r - 1].language) << Describe(runs);
      }
      joined += runs[r].text;
      run_ends.push_back(joined.size());
    }
    ASSERT_EQ(joined, folded);

    const LanguageRunBuilderTestPeer peer(folded);
    for (size_t i = 0; i < peer.size(); ++i) {
      const uint32_t before = i > 0 ? peer.At(i - 1) : 0;
      if (i > 0 && !IsCjk(before) && !(before >= 0x3000 && before <= 0x303F) &&
          !(before >= 0xFF00 && before <= 0xFFEF))
        continue;
      const std::optional<size_t> end = peer.ProtectedSpanAt(i);
      if (!end)
        continue;
      // The run holding the span's first byte holds its last one too.
      const size_t first = peer.ByteAt(i);
      const size_t last = peer.ByteAt(*end) - 1;
      const auto run = std::upper_bound(run_ends.begin(), run_ends.end(), first);
      ASSERT_NE(run, run_ends.end());
      EXPECT_LE(last, *run - 1) << Describe(runs) << " span at byte " << first;
    }

    std::string normalized;
    ASSERT_EQ(normalizer.Normalize(text, &normalized), 0);
    std::vector<Utf8CodePoint> cps;
    ASSERT_EQ(DecodeUtf8(normalized, &cps), 0);
    for (const Utf8CodePoint& c : cps) {
      ASSERT_FALSE((c.codepoint >= 0xFF10 && c.codepoint <= 0xFF19) ||
                   (c.codepoint >= 0xFF21 && c.codepoint <= 0xFF3A) ||
                   (c.codepoint >= 0xFF41 && c.codepoint <= 0xFF5A))
          << normalized;
    }
  }
}

// Segments that make every anchored pattern look far ahead, and one with a
// context decision at every other code point, on a 1 MiB stack.
TEST(LanguageRunBuilderTest, BuildsPathologicalSegmentsOnASmallStack) {
  std::string letters_and_dots;
  std::string spaced_digits;
  for (size_t k = 0; k < (1 << 19); ++k)
    letters_and_dots += "a.";
  std::string digits(100000, '7');
  for (size_t k = 0; k < 100000; ++k)
    spaced_digits += "1 ";
  for (const std::string* text : {&letters_and_dots, &digits, &spaced_digits}) {
    std::vector<LanguageRun> runs;
    int result = -2;
    ASSERT_TRUE(
        tamrel::test::RunOnSmallStack([&] { result = LanguageRunBuilder().Build(*text, &runs); }));
    ASSERT_EQ(result, 0);
    std::string joined;
    for (const LanguageRun& run : runs)
      joined += run.text;
    EXPECT_EQ(joined, *text);
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
