// The speech services' debug dumps read back: a fixture whose DEBUG file
// enables the points "asr_send" and "tts_receive", with a dump writer of its
// own over the test's dump folder, and the files each point received.
#ifndef TESTING_SPEECH_SPEECH_DUMPS_H_
#define TESTING_SPEECH_SPEECH_DUMPS_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"

namespace tamrel::test {

// One dump file: the point, the instance tag and the file suffix of the
// write that opened it, and every byte written to it.
struct SpeechDumpFile {
  std::string point;
  std::string tag;
  std::string suffix;
  std::string bytes;
};

// The files of `dump_directory` that belong to `points`, by name.
std::vector<SpeechDumpFile> ReadDumpFiles(const base::FilePath& dump_directory,
                                          const std::vector<std::string>& points);

class SpeechDumpTest : public DumpTestBase {
 protected:
  static constexpr char kAsrSend[] = "asr_send";
  static constexpr char kTtsReceive[] = "tts_receive";

  void SetUp() override;
  void TearDown() override;

  // Hand this to the code under test.
  DumpWriter* dump_writer() const { return writer_.get(); }
  // Waits for the writes made so far: a file is named from the time its
  // first write runs on the dump queue, not from the time it was asked for.
  void WaitForDumps() const;
  // Waits for the writes made so far, then reads both points' files.
  std::vector<SpeechDumpFile> Dumps() const;

 private:
  std::unique_ptr<DumpWriter> writer_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_SPEECH_DUMPS_H_
