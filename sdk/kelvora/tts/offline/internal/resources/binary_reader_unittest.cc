/*
 * Checks how BinaryReader accepts or refuses windows, including ones whose offset plus size would
 * wrap 64 bits. It also checks its little-endian decoding and that failed reads leave the position
 * alone. ReadString is shown to keep its consumed prefix when it fails. Float reads are compared
 * against bit patterns that Python's struct module writes through a shell command.
 */
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/base/command_output.h"

namespace tamrel::kelvora::tts {
namespace {

TEST(BinaryReaderTest, AcceptsOnlyWindowsInsideTheData) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    uint64_t offset;
    uint64_t size;
    bool valid;
  };
  const Case cases[] = {
      {"whole", 0, 4, true},
      {"empty at the end", 4, 0, true},
      {"one past the end", 5, 0, false},
      {"size past the end", 1, 4, false},
      {"offset + size wraps 64 bits", 2, kMax - 1, false},
      {"huge offset", kMax, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryReader reader(data, c.offset, c.size);
    uint8_t byte = 0;
    std::string text;
    // Only a valid, empty window starts at its end; an invalid reader reports false even when the
    // size is 0.
    EXPECT_EQ(reader.AtEnd(), c.valid && c.size == 0);
    // An invalid reader keeps the default position 0, not the requested offset.
    EXPECT_EQ(reader.Position(), c.valid ? c.offset : 0u);
    EXPECT_EQ(reader.ReadU8(&byte), c.valid && c.size > 0);
    // On an invalid reader every read fails, ReadBytes(0) included.
    EXPECT_EQ(BinaryReader(data, c.offset, c.size).ReadBytes(0, &text), c.valid);
  }
}

TEST(BinaryReaderTest, ReadsLittleEndianAndFailsWithoutMoving) {
  const std::vector<uint8_t> data = {0xAA, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04,
                                     0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
  // The window skips the 0xAA byte, so reads start at absolute position 1.
  BinaryReader reader(data, 1, data.size() - 1);
  uint16_t u16 = 0;
  ASSERT_TRUE(reader.ReadU16(&u16));
  EXPECT_EQ(u16, 0x0201);
  uint64_t u64 = 0;
  ASSERT_TRUE(reader.ReadU64(&u64));
  EXPECT_EQ(u64, 0x0807060504030201u);  // first byte least significant
  // 1 + 2 + 8 = 11, counted in the vector rather than in the window.
  EXPECT_EQ(reader.Position(), 11u);
  uint32_t u32 = 0;
  EXPECT_FALSE(reader.ReadU32(&u32));  // 3 bytes left
  EXPECT_EQ(reader.Position(), 11u);
  EXPECT_FALSE(reader.ReadU32(nullptr));
  std::string bytes = "old";
  // The result replaces "old" rather than being appended to it.
  ASSERT_TRUE(reader.ReadBytes(3, &bytes));
  EXPECT_EQ(bytes, "\x09\x0A\x0B");
  EXPECT_TRUE(reader.AtEnd());
  uint8_t u8 = 0;
  EXPECT_FALSE(reader.ReadU8(&u8));
  EXPECT_FALSE(reader.ReadBytes(1, &bytes));
  // A zero-length read still succeeds at the end and empties the string.
  EXPECT_TRUE(reader.ReadBytes(0, &bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(BinaryReaderTest, StringsConsumeTheirPrefixBeforeTheCheck) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool ok;
    std::string text;
    uint64_t position;
  };
  // Positions: 6 is the 4-byte prefix plus 2 bytes, leaving 'z' unread; the failing cases land at
  // 4 after the consumed prefix; a cut prefix fails inside ReadU32 and stays at 0.
  const Case cases[] = {
      {"two bytes with a zero inside", {2, 0, 0, 0, 'a', 0, 'z'}, true, std::string("a\0", 2), 6},
      {"zero length", {0, 0, 0, 0, 'a'}, false, "", 4},
      {"length past the end", {3, 0, 0, 0, 'a', 'b'}, false, "", 4},
      {"prefix cut", {1, 0, 0}, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryReader reader(c.data, 0, c.data.size());
    std::string text;
    EXPECT_EQ(reader.ReadString(&text), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reader.Position(), c.position);
  }
}

TEST(BinaryReaderTest, FloatsReadTheBitPatternsPythonWrites) {
  // binary32 then binary64 values packed little-endian by Python's struct.
  const std::string hex = base::test::CommandOutput(
      "/usr/bin/python3 -c \"import struct,sys; sys.stdout.write(struct.pack('<ffffddd', 1.5, "
      "-0.1, 1e-45, float('inf'), 0.1, -2.5e-300, 1.7976931348623157e308).hex())\"");
  // Four floats of 4 bytes and three doubles of 8 bytes make 40 bytes, or 80 hex digits; on a
  // mismatch the raw output is printed.
  ASSERT_EQ(hex.size(), 2u * (4 * 4 + 3 * 8)) << hex;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < hex.size(); i += 2)
    data.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  BinaryReader reader(data, 0, data.size());
  for (float expected : {1.5f, -0.1f, 1e-45f, std::numeric_limits<float>::infinity()}) {
    float value = 0;
    ASSERT_TRUE(reader.ReadF32(&value));
    // Exact equality holds because both sides start from the same bits and the reader converts
    // nothing.
    EXPECT_EQ(value, expected);
  }
  for (double expected : {0.1, -2.5e-300, 1.7976931348623157e308}) {
    double value = 0;
    ASSERT_TRUE(reader.ReadF64(&value));
    EXPECT_EQ(value, expected);
  }
  EXPECT_TRUE(reader.AtEnd());
  double value = 0;
  // The reader is at its end, so a further read fails; the nullptr call fails before any bounds
  // check.
  EXPECT_FALSE(reader.ReadF64(&value));
  EXPECT_FALSE(reader.ReadF64(nullptr));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
