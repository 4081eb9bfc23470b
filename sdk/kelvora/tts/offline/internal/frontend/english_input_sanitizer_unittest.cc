/*
 * Tests the English input sanitizer against one shared pack whose Unicode mapping covers a few
 * letters and punctuation marks. A table of inputs checks three things: letters and allowed
 * punctuation survive, mapped code points are replaced, and white space, quotes, digits and other
 * symbols either vanish or become one word break. A second table checks that each failure returns
 * -1, logs exactly one error-level line with its message, and leaves the output as stated. A
 * seeded random test over 10,000 strings then checks the output's alphabet and single spacing.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_input_sanitizer.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/english_pack_writer.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// A pack holding only the sanitizer's Unicode mapping.
EnglishResourcePack* MappedPack() {
  // Built once on first call and never freed, so every test shares the same pack object.
  static EnglishResourcePack* const pack = [] {
    auto* p = new EnglishResourcePack;
    EnglishResourcePackTestPeer::SetUnicodeMapping(
        p, {{0xC6, "AE"}, {0xDF, "ss"}, {0xE9, "e"}, {0x2013, "-"}, {0x2019, "'"}});
    return p;
  }();
  return pack;
}

// The only bytes a sanitized output may hold: ASCII letters and the nine marks space, ! ' , - . :
// ; and ?.
bool IsAllowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || std::string_view(" !',-.:;?").find(c) !=
                                                              std::string_view::npos;
}

TEST(EnglishInputSanitizerTest, KeepsTheAlphabetAndBreaksWordsElsewhere) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Quotes (ASCII, curly and fullwidth) are dropped without a break ("say\"hi\"there" becomes
  // "sayhithere"), while digits and unmapped symbols split words ("a1b" becomes "a b") and are
  // trimmed away at either end.
  const Case kCases[] = {
      {"", ""},
      {"hello world", "hello world"},
      {"  hello \t\n world  ", "hello world"},
      {"\u00A0\u3000hello\u3000\u00A0\u3000world\u00A0", "hello world"},
      {"\r\vhi\f", "hi"},
      {"say\"hi\"there", "sayhithere"},
      {"a\u201Cb\u201Dc\uFF02d", "abcd"},
      {"a \" b", "a b"},
      {"\"a\"", "a"},
      {"a1b", "a b"},
      {"123", ""},
      {"x9 9y", "x y"},
      {"caf\u00E9", "cafe"},
      {"\u00C6on stra\u00DFe", "AEon strasse"},
      {"it\u2019s", "it's"},
      {"a\u2603b", "a b"},
      {"\u4E2D\u6587", ""},
      {"a#b@c_d", "a b c d"},
      {"don't stop-it!? a.b, c: d; e", "don't stop-it!? a.b, c: d; e"},
      {"\U0001F600 smile \U0001F600", "smile"},
  };
  EnglishInputSanitizer sanitizer(MappedPack());
  for (const Case& c : kCases) {
    // Starting from "stale" proves that Sanitize replaces the output rather than appending to it.
    std::string output = "stale";
    EXPECT_EQ(sanitizer.Sanitize(c.input, &output), 0) << c.input;
    EXPECT_EQ(output, c.output) << c.input;
  }
}

TEST(EnglishInputSanitizerTest, FailuresAreLoggedWithTheirCodes) {
  EnglishResourcePack unloaded;
  EnglishResourcePack digit;
  EnglishResourcePackTestPeer::SetUnicodeMapping(&digit, {{0xE9, "e2"}});
  struct Case {
    const char* name;
    const EnglishResourcePack* pack;
    std::string input;
    bool null_output;
    std::string message;
    const char* output;  // what the output holds afterwards
  };
  // Invalid UTF-8 past the first few kilobytes, which are decoded first, is
  // still the fault reported, even after a bad mapping.
  const std::string far(5000, 'x');
  // Only the bad-mapping case leaves text behind: what came before the mapped letter, trailing
  // space gone ("ab"); every other failure empties the output.
  const Case kCases[] = {
      {"null output", MappedPack(), "a", true, "sanitized text must not be null", ""},
      {"no pack", nullptr, "a", false, "English G2P resources are not initialized", ""},
      {"pack not loaded", &unloaded, "a", false, "English G2P resources are not initialized", ""},
      {"invalid UTF-8", MappedPack(), "ab\xC3", false, "invalid UTF-8 at byte 2", ""},
      {"mapping to a digit", &digit, "ab \u00E9t", false,
       "Unicode mapping contains a disallowed character", "ab"},
      {"invalid UTF-8 far on", MappedPack(), far + "\xC3", false, "invalid UTF-8 at byte 5000", ""},
      {"invalid UTF-8 after a bad mapping", &digit, "ab \u00E9t" + far + "\xFF", false,
       "invalid UTF-8 at byte 5006", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so count() sees only the lines this one call logs.
    ScopedLogSinkCapture log;
    std::string output = "stale";
    EXPECT_EQ(EnglishInputSanitizer(c.pack).Sanitize(c.input, c.null_output ? nullptr : &output),
              -1);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_NE(log.last().find(c.message), std::string::npos) << log.last();
    EXPECT_EQ(log.lines()[0].severity, kOfflineTtsError);
    // With a null output there is nothing left to inspect.
    if (!c.null_output)
      EXPECT_EQ(output, c.output);
  }
}

// Random texts over ASCII, mapped and unmapped letters, the three kinds of
// white space, quotes, Han and emoji.
TEST(EnglishInputSanitizerTest, OutputIsAlwaysTheAlphabetInSingleSpacedWords) {
  // 0xE8 is not in the mapping, unlike 0xC6, 0xDF and 0xE9; the 128 ASCII values added below
  // include control characters.
  std::vector<uint32_t> pool = {0xA0, 0x3000, 0x201C, 0x201D, 0xFF02, 0xC6, 0xDF, 0xE9,
                                0x2019, 0x2013, 0xE8, 0x4E2D, 0x1F600, 0x2603, 0x85, 0x2028};
  for (uint32_t c = 0; c < 128; ++c)
    pool.push_back(c);
  // A fixed seed makes any failing input repeat on every run.
  std::mt19937 random(104);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  EnglishInputSanitizer sanitizer(MappedPack());
  for (int round = 0; round < 10000; ++round) {
    std::string input;
    // pick(40) gives 0 to 39 code points, so empty inputs occur too.
    for (size_t n = pick(40); n > 0; --n)
      input += EncodeUtf8(pool[pick(pool.size())]);
    std::string output;
    ASSERT_EQ(sanitizer.Sanitize(input, &output), 0);
    for (char c : output)
      ASSERT_TRUE(IsAllowed(c)) << output;
    if (!output.empty()) {
      ASSERT_NE(output.front(), ' ') << output;
      ASSERT_NE(output.back(), ' ') << output;
    }
    ASSERT_EQ(output.find("  "), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
