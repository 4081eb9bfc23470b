/*
 * Tests the strict UTF-8 decoder, the encoder, the character classes and the OfflineTtsLog
 * wrapper. Fixed tables tie each kind of fault to its message, its byte index and the code points
 * kept before it. An oracle test writes random byte strings as hex lines and runs a Python script
 * on them. It then compares that script's output line by line with DecodeUtf8 and with
 * DecodeUtf8Part at steps of one to four bytes. A full sweep encodes and decodes every value up to
 * two past U+10FFFF, and ScopedLogSinkCapture lets each check read the lines a call logged.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

// "ok" or "err <index>", then "<hex code point>:<offset>:<length>" for each
// decoded code point: the form the Python oracle writes.
std::string Describe(int code, const std::vector<Utf8CodePoint>& codepoints,
                     const std::string& message) {
  std::ostringstream out;
  if (code == 0) {
    out << "ok";
  } else {
    // The index is the number in "invalid UTF-8 at byte <i>: ...".
    const size_t at = message.find("at byte ");
    // std::stol stops at the colon after the number. -1 stands for a failure message that lacks
    // "at byte ".
    out << "err " << (at == std::string::npos ? -1 : std::stol(message.substr(at + 8)));
  }
  // std::dec is restored after the code point so that offsets and lengths print in decimal.
  for (const Utf8CodePoint& c : codepoints)
    out << " " << std::hex << c.codepoint << std::dec << ":" << c.byte_offset << ":"
        << c.byte_length;
  return out.str();
}

TEST(Utf8Test, DecodesWellFormedTextWithByteSpans) {
  // Filled in advance with a dummy entry to show that decoding replaces the contents of the
  // vector.
  std::vector<Utf8CodePoint> out = {{1, 2, 3}};
  ASSERT_EQ(DecodeUtf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", &out), 0);
  // Byte offsets 0, 1, 3 and 6 with lengths 1 to 4: each offset is the previous offset plus the
  // previous length.
  const std::vector<Utf8CodePoint> expected = {
      {'a', 0, 1}, {0xE9, 1, 2}, {0x4E2D, 3, 3}, {0x1F600, 6, 4}};
  EXPECT_EQ(out, expected);
  ASSERT_EQ(DecodeUtf8("", &out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(Utf8Test, RejectsMalformedSequencesAtTheirFirstByte) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
    size_t index;
    size_t decoded_before;
  };
  // decoded_before counts the code points kept before the fault. In "after an ASCII run", ten
  // ASCII bytes and one two-byte character give 11 code points, and the fault is at byte 12.
  const Case kCases[] = {
      {"overlong NUL", "\xC0\x80", "invalid leading byte", 0, 0},
      {"surrogate", "\xED\xA0\x80", "overlong sequence or UTF-16 surrogate", 0, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", "overlong sequence or UTF-16 surrogate", 0, 0},
      {"overlong four-byte", "\xF0\x80\x80\x80", "codepoint outside Unicode range", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "codepoint outside Unicode range", 0, 0},
      {"truncated at the end", "ab\xE4\xB8", "truncated three-byte sequence", 2, 2},
      {"truncated two-byte", "\xC3", "truncated two-byte sequence", 0, 0},
      {"truncated four-byte", "x\xF0\x9F\x98", "truncated four-byte sequence", 1, 1},
      {"lone continuation", "\x80", "invalid leading byte", 0, 0},
      {"F5", "\xF5\x80\x80\x80", "invalid leading byte", 0, 0},
      {"FF after text", "\xE4\xB8\xAD\xFF", "invalid leading byte", 3, 1},
      {"bad second of two", "\xC3\x41", "invalid continuation byte", 0, 0},
      {"bad second of three", "\xE4\x41\xAD", "invalid continuation byte", 0, 0},
      {"bad third of three", "\xE4\xB8\x41", "invalid continuation byte", 0, 0},
      {"bad second of four", "\xF0\x41\x98\x80", "invalid continuation byte", 0, 0},
      {"bad third of four", "\xF0\x9F\x41\x80", "invalid continuation byte", 0, 0},
      {"bad fourth of four", "\xF0\x9F\x98\x41", "invalid continuation byte", 0, 0},
      // Continuations are checked before the range of the second byte.
      {"surrogate lead, bad third", "\xED\xA0\x41", "invalid continuation byte", 0, 0},
      {"after an ASCII run", "0123456789\xC3\xA9\xC0", "invalid leading byte", 12, 11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogSinkCapture capture;
    std::vector<Utf8CodePoint> out;
    EXPECT_EQ(DecodeUtf8(c.bytes, &out), -1);
    EXPECT_EQ(out.size(), c.decoded_before);
    // A failure logs exactly one line, at error severity.
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_THAT(capture.last(), EndsWith("[OfflineTTS]invalid UTF-8 at byte " +
                                         std::to_string(c.index) + ": " + c.reason + "\n"));
    EXPECT_EQ(capture.lines()[0].severity, LOG_ERROR);
  }

  test::ScopedLogSinkCapture capture;
  EXPECT_EQ(DecodeUtf8("a", nullptr), -1);
  EXPECT_THAT(capture.last(), EndsWith("]codepoints must not be null\n"));
}

// Provides a temporary directory through Path() for the oracle's input and output files.
class Utf8OracleTest : public base::test::TempDirTest {};

// Random strings biased towards lead and continuation bytes, decoded by us
// (whole and a part at a time) and by Python's strict codec: the same
// verdict, code points, spans and fault index.
TEST_F(Utf8OracleTest, AgreesWithPythonsStrictDecoder) {
  constexpr int kStrings = 10000;
  // Byte values at the edges of the lead and continuation ranges that the decoder checks, together
  // with an ASCII letter and zero.
  const uint8_t kBiased[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                             0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'a',  0x00};
  std::mt19937 random(20240611);
  std::vector<std::string> inputs;
  std::string hex_lines;
  for (int n = 0; n < kStrings; ++n) {
    // Lengths of 0 to 11 bytes. The empty string is included and becomes an empty hex line.
    const int length = static_cast<int>(random() % 12);
    std::string bytes;
    for (int k = 0; k < length; ++k) {
      // A quarter of the bytes are any value, a quarter are continuation bytes, and half come from
      // the biased list.
      const uint32_t pick = random() % 4;
      if (pick == 0)
        bytes.push_back(static_cast<char>(random() % 256));
      else if (pick == 1)
        bytes.push_back(static_cast<char>(0x80 | (random() % 64)));
      else
        bytes.push_back(static_cast<char>(kBiased[random() % std::size(kBiased)]));
    }
    // Some well-formed text ahead of the noise, so faults come later too.
    if (n % 3 == 0)
      bytes = (n % 2 ? "\xE4\xB8\xAD\xF0\x9F\x98\x80" : "ab\xC3\xA9") + bytes;
    // Hex output with one line per input, so the line order of the oracle's output matches
    // `inputs`.
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
      hex_lines.push_back(kDigits[b >> 4]);
      hex_lines.push_back(kDigits[b & 15]);
    }
    hex_lines.push_back('\n');
    inputs.push_back(std::move(bytes));
  }
  const std::string input_file = Path("inputs.hex").value();
  const std::string output_file = Path("python.txt").value();
  ASSERT_TRUE(base::WriteFile(base::FilePath(input_file), hex_lines));
  ASSERT_TRUE(test::RunProgram(
      {"/usr/bin/python3", base::test::SourcePath(KELVORA_UTF8_PYTHON_ORACLE), input_file,
       output_file},
      "/dev/null"));
  std::string python;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(output_file), &python));
  std::istringstream lines(python);

  test::ScopedLogSinkCapture capture;
  int rejected = 0;
  size_t parts_decoded = 0;
  for (const std::string& bytes : inputs) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    std::vector<Utf8CodePoint> out;
    const size_t lines_before = capture.count();
    const int code = DecodeUtf8(bytes, &out);
    // Success logs nothing and failure logs one line, so the last captured line belongs to this
    // call.
    ASSERT_EQ(capture.count() - lines_before, code == 0 ? 0u : 1u);
    rejected += code != 0;
    ASSERT_EQ(Describe(code, out, code == 0 ? "" : capture.last()), expected);

    // Decoded one to four bytes at a time: the same code points and fault.
    std::vector<Utf8CodePoint> parts;
    // The step cycles through 1, 2, 3 and 4 across the inputs.
    const size_t step = 1 + parts_decoded++ % 4;
    size_t position = 0;
    int part_code = 0;
    // Each call clears `out`, so `parts` gathers the pieces. A sequence may start before position
    // + step and end past it, so position can jump beyond that stop. The loop ends at the first
    // fault or at the end of the text.
    while (part_code == 0 && position < bytes.size()) {
      part_code = DecodeUtf8Part(bytes, &position, position + step, &out);
      parts.insert(parts.end(), out.begin(), out.end());
    }
    // On a fault, the last captured line comes from the part call, so its index is checked as
    // well.
    ASSERT_EQ(Describe(part_code, parts, part_code == 0 ? "" : capture.last()), expected);
  }
  // Both verdicts are well represented.
  EXPECT_GT(rejected, kStrings / 4);
  // Guards against the generator drifting to nearly all-valid or all-invalid strings.
  EXPECT_LT(rejected, kStrings - kStrings / 10);
}

TEST(Utf8Test, EveryScalarValueRoundTrips) {
  std::vector<Utf8CodePoint> out;
  // Runs two past U+10FFFF so that values above the range are also checked to encode as empty.
  for (uint32_t c = 0; c <= 0x10FFFF + 2; ++c) {
    const std::string bytes = EncodeUtf8(c);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      ASSERT_EQ(bytes, "") << std::hex << c;
      continue;
    }
    // The expected length by range: below 0x80 is one byte, below 0x800 two, below 0x10000 three,
    // otherwise four.
    const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), length) << std::hex << c;
    ASSERT_EQ(DecodeUtf8(bytes, &out), 0) << std::hex << c;
    // Each encoding must decode to exactly one code point spanning the whole string.
    ASSERT_EQ(out, (std::vector<Utf8CodePoint>{{c, 0, length}})) << std::hex << c;
  }
  EXPECT_EQ(EncodeUtf8(0xFFFFFFFF), "");
}

TEST(Utf8Test, ClassifiesBoundaryCodePoints) {
  struct Case {
    uint32_t c;
    bool cjk, emoji, letter, digit, word, whitespace, space_like;
  };
  // Each row sits on a range edge or just outside one, so an off-by-one in any class shows up.
  const Case kCases[] = {
      {0x3006, 0, 0, 0, 0, 0, 0, 0}, {0x3007, 1, 0, 0, 0, 0, 0, 0},
      {0x3400, 1, 0, 0, 0, 0, 0, 0}, {0x4DBF, 1, 0, 0, 0, 0, 0, 0},
      {0x4DC0, 0, 0, 0, 0, 0, 0, 0}, {0x4E00, 1, 0, 0, 0, 0, 0, 0},
      {0x9FFF, 1, 0, 0, 0, 0, 0, 0}, {0xA000, 0, 0, 0, 0, 0, 0, 0},
      {0xF900, 1, 0, 0, 0, 0, 0, 0}, {0xFAFF, 1, 0, 0, 0, 0, 0, 0},
      {0x20000, 1, 0, 0, 0, 0, 0, 0}, {0x2A6DF, 1, 0, 0, 0, 0, 0, 0},
      {0x2A6E0, 0, 0, 0, 0, 0, 0, 0}, {0x20E3, 0, 1, 0, 0, 0, 0, 0},
      {0xFE0E, 0, 1, 0, 0, 0, 0, 0}, {0xFE0F, 0, 1, 0, 0, 0, 0, 0},
      {0xFE0D, 0, 0, 0, 0, 0, 0, 0}, {0x200D, 0, 1, 0, 0, 0, 0, 0},
      {0x200C, 0, 0, 0, 0, 0, 0, 0}, {0x2600, 0, 1, 0, 0, 0, 0, 0},
      {0x27BF, 0, 1, 0, 0, 0, 0, 0}, {0x27C0, 0, 0, 0, 0, 0, 0, 0},
      {0x1F000, 0, 1, 0, 0, 0, 0, 0}, {0x1FAFF, 0, 1, 0, 0, 0, 0, 0},
      {0x1FB00, 0, 0, 0, 0, 0, 0, 0}, {0x3000, 0, 0, 0, 0, 0, 0, 1},
      {0x0085, 0, 0, 0, 0, 0, 0, 1}, {0x205F, 0, 0, 0, 0, 0, 0, 1},
      {0x00A0, 0, 0, 0, 0, 0, 0, 1}, {0x2000, 0, 0, 0, 0, 0, 0, 1},
      {0x200A, 0, 0, 0, 0, 0, 0, 1}, {0x200B, 0, 0, 0, 0, 0, 0, 0},
      {0x2028, 0, 0, 0, 0, 0, 0, 1}, {0x2029, 0, 0, 0, 0, 0, 0, 1},
      {0x202F, 0, 0, 0, 0, 0, 0, 1}, {0x0020, 0, 0, 0, 0, 0, 1, 1},
      {0x0009, 0, 0, 0, 0, 0, 1, 1}, {0x000D, 0, 0, 0, 0, 0, 1, 1},
      {0x0008, 0, 0, 0, 0, 0, 0, 0}, {0x000E, 0, 0, 0, 0, 0, 0, 0},
      {'A', 0, 0, 1, 0, 1, 0, 0},    {'z', 0, 0, 1, 0, 1, 0, 0},
      {'@', 0, 0, 0, 0, 0, 0, 0},    {'[', 0, 0, 0, 0, 0, 0, 0},
      {'0', 0, 0, 0, 1, 1, 0, 0},    {'9', 0, 0, 0, 1, 1, 0, 0},
      {'_', 0, 0, 0, 0, 1, 0, 0},    {0xFF21, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.c);
    EXPECT_EQ(IsCjk(c.c), c.cjk);
    EXPECT_EQ(IsEmoji(c.c), c.emoji);
    EXPECT_EQ(IsAsciiLetter(c.c), c.letter);
    EXPECT_EQ(IsAsciiDigit(c.c), c.digit);
    EXPECT_EQ(IsAsciiWordChar(c.c), c.word);
    EXPECT_EQ(IsAsciiWhitespace(c.c), c.whitespace);
    EXPECT_EQ(IsSpaceLike(c.c), c.space_like);
  }
}

TEST(Utf8Test, LowersAsciiLettersOnly) {
  EXPECT_EQ(AsciiToLower('A'), 'a');
  EXPECT_EQ(AsciiToLower('Z'), 'z');
  EXPECT_EQ(AsciiToLower('@'), '@');
  EXPECT_EQ(AsciiToLower('['), '[');
  // Ａ (U+FF21) and Ä keep their bytes.
  EXPECT_EQ(AsciiLowerCopy("AbZ_\xEF\xBC\xA1\xC3\x84!"), "abz_\xEF\xBC\xA1\xC3\x84!");
}

class OfflineTtsLogTest : public testing::Test {
 protected:
  // Resets the minimum severity, which the test raises to LOG_ERROR.
  void TearDown() override { SetMinLogSeverity(LOG_INFO); }
  test::ScopedLogSinkCapture capture_;
};

TEST_F(OfflineTtsLogTest, TagsEveryLineAndNeverFiltersRepeats) {
  for (int severity : {kOfflineTtsInfo, kOfflineTtsWarning, kOfflineTtsError}) {
    OfflineTtsLog(severity, "sdk/kelvora/tts/offline/internal/frontend/frontend", 42,
                  "level %d of %s", severity, "three");
    ASSERT_EQ(capture_.lines().back().severity, severity);
    // Only the last path component is kept before the line number, followed by the tag and the
    // formatted message.
    EXPECT_THAT(capture_.last(), EndsWith("[frontend:42][OfflineTTS]level " +
                                          std::to_string(severity) + " of three\n"));
  }
  // Same call site, same number: both lines pass.
  const size_t before = capture_.count();
  for (int i = 0; i < 2; ++i)
    OfflineTtsLog(kOfflineTtsInfo, "x/repeat", 7, "count %d", 5);
  EXPECT_EQ(capture_.count() - before, 2u);

  SetMinLogSeverity(LOG_ERROR);
  // Below the minimum severity the line is dropped, so the count does not change.
  OfflineTtsLog(kOfflineTtsWarning, "x/below", 8, "hidden %d", 1);
  EXPECT_EQ(capture_.count() - before, 2u);
  // A message of 1000 characters is logged in full.
  OfflineTtsLog(kOfflineTtsError, "x/at", 9, "%s", std::string(1000, 'w').c_str());
  EXPECT_THAT(capture_.last(), HasSubstr("]" + std::string(1000, 'w') + "\n"));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
