/*
 * Reads dump files of chosen points back from a dump folder, and sets up a fixture that enables
 * two points and owns a writer. SetUp writes the DEBUG file before creating the writer, then makes
 * the writer load it. Dumps drains the low-priority queue before reading, so writes already asked
 * for are on disk.
 */
#include "testing/speech/speech_dumps.h"

#include <algorithm>
#include <regex>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::test {
std::vector<SpeechDumpFile> ReadDumpFiles(const base::FilePath& dump_directory,
                                          const std::vector<std::string>& points) {
  // A file is named point + tag, "-", its opening date and time, "-", suffix.
  static const std::regex kName(R"(^(.*)-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-(.*)$)");
  std::vector<SpeechDumpFile> files;
  base::FileEnumerator entries(dump_directory, false, base::FileEnumerator::FILES);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next()) {
    const std::string name = path.BaseName().value();
    std::smatch parts;
    if (!std::regex_match(name, parts, kName))
      continue;
    const std::string key = parts[1];
    // The first point that prefixes the key wins, and the rest of the key becomes the tag: key
    // "asr_send1407" with point "asr_send" gives tag "1407".
    for (const std::string& point : points) {
      if (key.compare(0, point.size(), point) != 0)
        continue;
      SpeechDumpFile file{point, key.substr(point.size()), parts[2], ""};
      base::ReadFileToString(path, &file.bytes);
      files.push_back(std::move(file));
      break;
    }
  }
  // Sorting by point, tag and suffix makes the order independent of the enumerator's, so callers
  // can check files by index.
  std::sort(files.begin(), files.end(), [](const SpeechDumpFile& a, const SpeechDumpFile& b) {
    return a.point + a.tag + a.suffix < b.point + b.tag + b.suffix;
  });
  return files;
}

void SpeechDumpTest::SetUp() {
  DumpTestBase::SetUp();
  WriteDebugFile(ConfigNow(std::string("\"") + kAsrSend + "\":true,\"" + kTtsReceive +
                           "\":true"));
  WaitForDumps();
  writer_ = std::make_unique<DumpWriter>();
  writer_->IsDumpPointEnabled(kAsrSend);  // the first check loads the DEBUG file
  WaitForDumps();
}

void SpeechDumpTest::TearDown() {
  WaitForDumps();
  writer_.reset();
  DumpTestBase::TearDown();
}

void SpeechDumpTest::WaitForDumps() const {
  ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
}

std::vector<SpeechDumpFile> SpeechDumpTest::Dumps() const {
  WaitForDumps();
  return ReadDumpFiles(dump_directory(), {kAsrSend, kTtsReceive});
}

}  // namespace tamrel::test
