#include "tamrel_base/log_setting/log_compressor.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/log_setting/log_test_support.h"

namespace tamrel {
namespace {

constexpr char kSyncMarker[] = {'\x00', '\x00', '\xff', '\xff'};

std::string RandomPrintable(size_t size) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0x21, 0x7e);
  std::string text(size, ' ');
  for (char& c : text)
    c = static_cast<char>(byte(random));
  return text + "\n";
}

class LogCompressorTest : public base::test::TempDirTest {
 protected:
  // Compresses one line; returns its bytes.
  std::string Compress(LogCompressor& compressor, const std::string& line) {
    std::string out;
    EXPECT_TRUE(compressor.CompressLine(
        line, [&](const char* data, size_t size) { out.append(data, size); }));
    return out;
  }
};

// Every line ends with its sync marker, so the bytes written so far always
// inflate to exactly the lines so far: nothing stays behind in zlib, even when
// a line's output fills the buffer several times.
TEST_F(LogCompressorTest, EachLineInflatesCompletelyWhenWritten) {
  const std::vector<std::string> lines = {
      "[I][12-12/19:07:33.045+8.0][4321,259][log_setting:202]first\n",
      "\n",
      std::string(200000, 'a') + "\n",
      RandomPrintable(50000),
      "[W][12-12/19:07:33.046+8.0][4321,259][x:1]gr\xc3\xbc\xc3\x9f"
      "e\n",
      RandomPrintable(LogCompressor::kOutputBufferSize * 3),
  };
  LogCompressor compressor;
  const base::FilePath file = Path("lines.clog");
  std::string expected;
  for (const std::string& line : lines) {
    const std::string bytes = Compress(compressor, line);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(kSyncMarker, 4));
    ASSERT_TRUE(base::AppendToFile(file, bytes));
    expected += line;
    const std::optional<std::string> inflated = test::InflateWithPython(file);
    ASSERT_TRUE(inflated) << "after a line of " << line.size() << " bytes";
    EXPECT_TRUE(*inflated == expected) << "after a line of " << line.size() << " bytes, "
                                       << inflated->size() << " of " << expected.size()
                                       << " bytes inflate";
  }
}

// A file opened again continues with a fresh stream after the old bytes; the
// whole file still reads as one stream.
TEST_F(LogCompressorTest, AStreamAppendedAfterAnotherInflatesAsOne) {
  const base::FilePath file = Path("reopened.clog");
  std::string expected;
  LogCompressor compressor;
  for (int stream = 0; stream < 3; ++stream) {
    for (int i = 0; i < 20; ++i) {
      const std::string line =
          "stream " + std::to_string(stream) + " line " + std::to_string(i) + "\n";
      ASSERT_TRUE(base::AppendToFile(file, Compress(compressor, line)));
      expected += line;
    }
    compressor.Reset();
  }
  EXPECT_EQ(test::InflateWithPython(file), expected);
}

}  // namespace
}  // namespace tamrel
