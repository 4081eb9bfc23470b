// The English normaliser: the chain of passes over the forms it reads, the
// pack's three kinds of entries, decimals and long digit runs, failures,
// and properties over random and pathological texts.
#include "sdk/kelvora/tts/offline/internal/frontend/english_text_normalizer.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/english_pack_writer.h"
#include "testing/tts/small_stack.h"

namespace tamrel::kelvora::tts {
namespace {

using test::EnglishNormalizationRow;

// Short names for the three entry kinds used in the pack's rows.
constexpr uint8_t kAbbreviation = EnglishTextNormalizationEntry::kAbbreviation;
constexpr uint8_t kWord = EnglishTextNormalizationEntry::kWord;
constexpr uint8_t kExact = EnglishTextNormalizationEntry::kExact;

// A pack loaded through the real loader with these entries (the writer sorts
// them by kind and key).
const EnglishResourcePack& PackWithEntries() {
  // The pack is built on the first call and never deleted, so every test shares one loaded pack
  // and the returned reference stays valid for the rest of the process.
  static const EnglishResourcePack* const pack = [] {
    test::EnglishPackWriter writer;
    // The keys overlap: "ab" and "abs", "New" and "New York", and " ibid." with its leading space.
    // EntriesMatchAsTheirKindSays relies on these overlaps to check list order, longest match and
    // key matching.
    writer.normalization_entries = {
        {kAbbreviation, "e.g.", "for example"},
        {kAbbreviation, "approx.", "approximately"},
        {kAbbreviation, "Dr.", "doctor"},
        {kAbbreviation, ".com", "dot com"},
        {kAbbreviation, "et al.", "and others"},
        {kAbbreviation, " ibid.", "ibidem"},
        {kWord, "USA", "U S A"},
        {kWord, "Mt", "mount"},
        {kWord, "ab", "alpha"},
        {kWord, "abs", "muscles"},
        {kExact, "lol", "laughing"},
        {kExact, "New", "neu"},
        {kExact, "New York", "big apple"},
    };
    auto* loaded = new EnglishResourcePack();
    // This expectation fails in whichever test first calls PackWithEntries. The pack is returned
    // anyway, so later checks run against whatever loaded.
    const int result = EnglishResourcePackTestPeer::Load(loaded, writer.Sections());
    EXPECT_EQ(result, 0);
    return loaded;
  }();
  return *pack;
}

// With the default null pack only the built-in passes run. A non-zero return fails the current
// test, tagged with the input, but `out` is still returned.
std::string EnglishNormalized(const std::string& text, const EnglishResourcePack* pack = nullptr) {
  std::string out;
  EXPECT_EQ(EnglishTextNormalizer().Normalize(text, pack, &out), 0) << text;
  return out;
}

// A non-zero decode result means the text holds some invalid UTF-8. The tests use this as a
// property of every output.
bool IsValidUtf8(const std::string& text) {
  std::vector<Utf8CodePoint> codepoints;
  return DecodeUtf8(text, &codepoints) == 0;
}

// Each digit's word, joined by spaces.
std::string DigitWords(const std::string& digits) {
  static const char* const kNames[] = {"zero", "one", "two",   "three", "four",
                                       "five", "six", "seven", "eight", "nine"};
  std::string out;
  for (char d : digits)
    out += (out.empty() ? "" : " ") + std::string(kNames[d - '0']);
  return out;
}

struct Row {
  std::string input;
  std::string expected;
};

// No pack is given, so only the built-in passes apply. The rows show "1,500" read as hundreds
// while "2,500,000" uses scale words, "1,2,3" read as 123, and all-capital words lowered only when
// they stand alongside other words.
TEST(EnglishTextNormalizerTest, ChainReadsEveryForm) {
  const Row kRows[] = {
      {"", ""},
      {"No. 5 costs $3.50, 1/2 off, 10-20 items",
       "number five costs three dollars, fifty cents, a half off, ten to twenty items"},
      {"In 2024, 3.5% of 1,000,000 people",
       "In twenty twenty-four, three point five percent of one million people"},
      {"No. 12", "number twelve"},
      {"no.12", "number twelve"},
      {"from 1990 to 2005", "from nineteen ninety to two thousand five"},
      {"3-5 days", "three to five days"},
      {"pages 10 – 12", "pages ten to twelve"},
      {"21st", "twenty-first"},
      {"3RD", "third"},
      {"1th", "first"},
      {"50%", "fifty percent"},
      {"50 %", "fifty percent"},
      {"-7", "minus seven"},
      {"-2.5", "minus two point five"},
      {"1,500", "fifteen hundred"},
      {"2,500,000", "two million, five hundred thousand"},
      {"1,2,3", "one hundred twenty-three"},
      {"ERROR 404", "error four hundred four"},
      {"BOSSY", "BOSSY"},
      {"Boss", "Boss"},
      {"the BOSS said", "the boss said"},
      // Digits inside a web address go with it.
      {"see https://example.com/p?id=42&x=7 now", "see   now"},
      {"WWW.Shop24.com!", " "},
      {"mail john.doe@mail.example.com today", "mail john.doe at mail dot example dot com today"},
      // A letter touching digits leaves them to the last pass, without spaces.
      {"abc123 R2D2", "abcone hundred twenty-three RtwoDtwo"},
      {"café 7", "café seven"},
  };
  for (const Row& row : kRows) EXPECT_EQ(EnglishNormalized(row.input), row.expected) << row.input;
}

TEST(EnglishTextNormalizerTest, EntriesMatchAsTheirKindSays) {
  const Row kRows[] = {
      // Abbreviations: optional dots, any case, a closing byte after.
      {"e.g. this", "for example this"},
      {"eg, this", "for example, this"},
      {"E.G.. this", "for example this"},
      {"e.g.x", "e.g.x"},
      {"see e.g.", "see for example"},
      {"approx 5", "approximately five"},
      {"dr. who, DR who", "doctor who, doctor who"},
      {".com and com!", "dot com and dot com!"},
      {"Smith et\t al., 2", "Smith and others, two"},
      {"see ibid. ibidx", "see ibidem ibidx"},
      // Words: case matters, an optional plural, spelled capitals keep the key.
      {"USA and USAs", "USA and USA"},
      {"Mt Fuji, Mts", "mount Fuji, mount"},
      {"MT mt", "MT mt"},
      {"xUSA USAx", "xUSA USAx"},
      // Exact entries at word boundaries only.
      {"lol lolly xlol", "laughing lolly xlol"},
      // Equal ends: the first in list order; different ends: the longest.
      {"abs", "alpha"},
      {"New York, New Jersey", "big apple, neu Jersey"},
  };
  // The last check passes no pack, and the same words stay untouched.
  const EnglishResourcePack& pack = PackWithEntries();
  for (const Row& row : kRows)
    EXPECT_EQ(EnglishNormalized(row.input, &pack), row.expected) << row.input;
  // Without a pack no entry applies.
  EXPECT_EQ(EnglishNormalized("e.g. USA lol"), "e.g. USA lol");
}

TEST(EnglishTextNormalizerTest, ReadsDecimalsAndLongRunsDigitByDigit) {
  // A 1 with 35 zeros has 36 digits (10^35, one hundred decillion), and 36 nines is the largest
  // 36-digit value; both are read in words. too_long has 37 digits, so it is read digit by digit
  // even after letters, as "id" + too_long shows.
  const std::string one_hundred_decillion = "1" + std::string(35, '0');
  const std::string too_long = "1" + std::string(36, '0');
  // The fixed seed makes the 100-digit run the same on every run. It is far past 36 digits, so it
  // is read digit by digit.
  std::mt19937 random(7);
  std::string hundred;
  for (int i = 0; i < 100; ++i)
    hundred.push_back(static_cast<char>('0' + random() % 10));
  const Row kRows[] = {
      {"3.14", "three point one four"},
      {"2.05", "two point zero five"},
      {"1.1999", "one point one nine nine nine"},
      {one_hundred_decillion, "one hundred decillion"},
      {"000" + one_hundred_decillion, "one hundred decillion"},  // leading zeros do not count
      {std::string(36, '9'),
       "nine hundred ninety-nine decillion, nine hundred ninety-nine nonillion, nine hundred "
       "ninety-nine octillion, nine hundred ninety-nine septillion, nine hundred ninety-nine "
       "sextillion, nine hundred ninety-nine quintillion, nine hundred ninety-nine quadrillion, "
       "nine hundred ninety-nine trillion, nine hundred ninety-nine billion, nine hundred "
       "ninety-nine million, nine hundred ninety-nine thousand, nine hundred ninety-nine"},
      {too_long, DigitWords(too_long)},
      {"x " + hundred + " y", "x " + DigitWords(hundred) + " y"},
      {"id" + too_long, "id" + DigitWords(too_long)},
  };
  // Falling back to digit words must not log a "normalization range" line, so an over-long number
  // is not treated as an error.
  tamrel::test::ScopedLogSinkCapture capture;
  for (const Row& row : kRows) EXPECT_EQ(EnglishNormalized(row.input), row.expected) << row.input;
  EXPECT_FALSE(capture.HasLineContaining("normalization range"));
}

// Each case starts the output as "kept" to show a failure clears it. Byte 1 is the 0xFF after 'a',
// and byte 2 starts the cut-off three-byte sequence after "12". The unloaded pack fails even on
// empty text.
TEST(EnglishTextNormalizerTest, FailuresLeaveTheOutputEmpty) {
  const EnglishTextNormalizer normalizer;
  // A pack that was never loaded is rejected, while a null pack is accepted.
  const EnglishResourcePack not_loaded;
  const struct {
    std::string text;
    const EnglishResourcePack* pack;
    const char* message;
  } kCases[] = {
      {"nothing to do", &not_loaded, "English normalization resources are not initialized"},
      {"", &not_loaded, "English normalization resources are not initialized"},
      {"a\xFF" "1", nullptr, "invalid UTF-8 at byte 1"},
      {"12\xE2\x80", &PackWithEntries(), "invalid UTF-8 at byte 2"},
  };
  for (const auto& c : kCases) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::string output = "kept";
    EXPECT_EQ(normalizer.Normalize(c.text, c.pack, &output), -1) << c.text;
    EXPECT_EQ(output, "");
    EXPECT_TRUE(capture.HasLineContaining(c.message)) << c.message;
  }
  // A null output pointer is reported with -1 and a message of its own.
  tamrel::test::ScopedLogSinkCapture capture;
  EXPECT_EQ(normalizer.Normalize("1", nullptr, nullptr), -1);
  EXPECT_TRUE(capture.HasLineContaining("normalized English text must not be null"));
}

// A long text goes through in pieces cut at white space, so no number is
// split and the pieces join back seamlessly.
TEST(EnglishTextNormalizerTest, LongTextsReadAsShortOnesDo) {
  std::string text;
  std::string expected;
  // Each 17-byte phrase is repeated until the text reaches 20000 bytes, which takes 1177 copies or
  // 20009 bytes. The text is long enough to be cut into pieces, so a cut inside "1,000" or "2.05%"
  // would change the reading.
  while (text.size() < 20000) {
    text += "1,000 e.g. 2.05% ";
    expected += "one thousand for example two point zero five percent ";
  }
  EXPECT_EQ(EnglishNormalized(text, &PackWithEntries()), expected);
}

// Builds 3 to 27 parts. Cases 0 to 8 each make one numeric or address form, and the three
// remaining values of 12 pick a listed word. Number runs have 1 to 45 digits, so some pass the
// 36-digit limit. A part is followed by a space only three times in four, so parts often fuse, as
// in "lol42".
std::string RandomEnglishText(std::mt19937& random) {
  static const char* const kWords[] = {
      "the", "price", "of", "No.", "items", "BOSS", "ERROR", "USA", "e.g.", "Mt", "lol",
      "from", "to", "-", "–", "%", ",", ".", "/", "$", "€", "£", "¥", "kr", "@", "café", "—"};
  auto number = [&] {
    std::string out;
    for (int d = 1 + static_cast<int>(random() % 45); d > 0; --d)
      out.push_back(static_cast<char>('0' + random() % 10));
    return out;
  };
  auto small = [&] { return std::to_string(random() % 2000); };
  std::string text;
  for (int part = 3 + static_cast<int>(random() % 25); part > 0; --part) {
    switch (random() % 12) {
      case 0: text += number(); break;
      case 1: text += "$" + small() + "." + std::to_string(random() % 100); break;
      case 2: text += small() + "/" + small(); break;
      case 3: text += small() + (random() % 2 ? "-" : " – ") + small(); break;
      case 4: text += small() + "." + small() + (random() % 2 ? "%" : " %"); break;
      case 5: text += "https://site" + small() + ".com/a?b=" + small(); break;
      case 6: text += "user." + small() + "@mail" + small() + ".example.org"; break;
      case 7: text += small() + (random() % 2 ? "st" : "TH"); break;
      case 8: text += "-" + small() + "," + small() + "," + small(); break;
      default: text += kWords[random() % std::size(kWords)]; break;
    }
    text += random() % 4 ? " " : "";
  }
  return text;
}

TEST(EnglishTextNormalizerTest, RandomTextsLeaveNoDigitAndValidUtf8) {
  std::mt19937 random(20261215);
  const EnglishTextNormalizer normalizer;
  // Odd n uses the pack and even n does not. ASSERT stops at the first failing text and prints it,
  // with the output where there is one.
  for (int n = 0; n < 10000; ++n) {
    const std::string text = RandomEnglishText(random);
    std::string out;
    ASSERT_EQ(normalizer.Normalize(text, n % 2 ? &PackWithEntries() : nullptr, &out), 0) << text;
    ASSERT_EQ(out.find_first_of("0123456789"), std::string::npos) << text << " -> " << out;
    ASSERT_TRUE(IsValidUtf8(out)) << text;
  }
}

// A megabyte of symbols and letters without white space: the address
// patterns see at most one bounded piece at a time.
TEST(EnglishTextNormalizerTest, LongTextWithoutWhiteSpacePassesOnASmallStack) {
  static const char kBytes[] = "aZ._%+-@/:!#&=?";
  std::mt19937 random(5);
  std::string text;
  while (text.size() < (1 << 20))
    text += random() % 500 ? std::string(1, kBytes[random() % (sizeof(kBytes) - 1)]) : "www.";
  std::string out;
  // -2 differs from the 0 and -1 seen in the other tests, so the check after the call fails if the
  // lambda never ran.
  int result = -2;
  ASSERT_TRUE(tamrel::test::RunOnSmallStack(
      [&] { result = EnglishTextNormalizer().Normalize(text, &PackWithEntries(), &out); }));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(IsValidUtf8(out));
  // A non-empty output shows the megabyte was not dropped as a whole.
  EXPECT_GT(out.size(), 0u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
