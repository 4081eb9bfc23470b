// The dump writer at work: what it writes where, when it reloads, and what it
// clears away.
#include "tamrel_base/dump/dump_writer.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/scoped_time_zone.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// One millisecond past kReloadIntervalMs; a later test shows an advance of exactly 30000 ms
// schedules no reload.
constexpr base::TimeDelta kPastReload = base::TimeDelta::FromMilliseconds(30001);

class DumpWriterTest : public test::DumpTestBase {
 protected:
  // The queue is drained before the writer is destroyed, as DumpWriter requires.
  void TearDown() override {
    Drain();
    writer_.reset();
    test::DumpTestBase::TearDown();
  }

  void MakeWriter() {
    // The old writer, replaced in the next line, is destroyed only once its queued tasks have run.
    Drain();
    writer_ = std::make_unique<DumpWriter>();
  }
  static void Drain() { ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner())); }
  void Write(const std::string& point,
             const std::string& suffix,
             const std::string& bytes,
             const std::string& tag = "") {
    writer_->Write(point, suffix, bytes.data(), bytes.size(), tag);
  }
  // Name -> contents of the files in the dump folder.
  std::map<std::string, std::string> DumpFiles() const {
    std::map<std::string, std::string> files;
    // Only the top level of the dump folder is listed; subfolders and their files are left out.
    base::FileEnumerator entries(dump_directory(), false, base::FileEnumerator::FILES);
    for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
      EXPECT_TRUE(base::ReadFileToString(path, &files[path.BaseName().value()]));
    return files;
  }
  std::string NameAt(const std::string& key, const std::string& suffix) const {
    // The expected name depends on the virtual clock, so it must be taken at the same clock
    // reading as the write it names; the key is the point with the tag appended, e.g. "asr_send"
    // and "7" give "asr_send7".
    return DumpFile::MakeFileName(key, suffix, clock_.Now());
  }
  void SetAge(const base::FilePath& path, int64_t age_s) {
    test::SetFileAge(path, clock_.Now(), age_s);
  }
  size_t CountLines(const std::string& text) const {
    size_t count = 0;
    for (const test::ScopedLogSinkCapture::Line& line : log_.lines())
      count += line.text.find(text) != std::string::npos;
    return count;
  }

  base::test::ScopedTimeZone utc_{"UTC"};
  base::test::ScopedVirtualClock clock_;
  test::ScopedLogSinkCapture log_;
  std::unique_ptr<DumpWriter> writer_;
};

TEST_F(DumpWriterTest, WithoutDebugFileNothingIsEnabledOrWritten) {
  MakeWriter();
  for (std::string_view point : kDumpPointNames)
    EXPECT_FALSE(writer_->IsDumpPointEnabled(std::string(point))) << point;
  Write("asr_send", "16000-1.pcm", "pcm");
  Drain();
  EXPECT_FALSE(base::PathExists(dump_directory()));
}

// Without a configuration, a dump folder untouched for clean_time_s loses all
// its dump files; a fresher one only the files that old.
TEST_F(DumpWriterTest, OldDumpFilesAreClearedAway) {
  // A folder exactly 3600 s old loses only the dump file at least 3600 s old and keeps the 3599 s
  // one; at 3601 s both dump files go. notes.txt, though the oldest, stays in both cases, as do
  // subfolders and the files in them.
  struct Case {
    int64_t folder_age_s;
    std::set<std::string> kept;
  };
  const Case kCases[] = {
      {3600, {"asr_send-young.pcm", "notes.txt", "sub"}},
      {3601, {"notes.txt", "sub"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder_age_s);
    ASSERT_TRUE(base::CreateDirectory(dump_directory().Append("sub")));
    ASSERT_TRUE(base::WriteFile(dump_directory().Append("sub").Append("asr_send-x.pcm"), "x"));
    for (const auto& [name, age] : std::vector<std::pair<std::string, int64_t>>{
             {"asr_send-old.pcm", 3600}, {"asr_send-young.pcm", 3599}, {"notes.txt", 9999}}) {
      ASSERT_TRUE(base::WriteFile(dump_directory().Append(name), "x"));
      SetAge(dump_directory().Append(name), age);
    }
    // The folder's age is set after its files are written, because writing files into it changes
    // its modification time.
    SetAge(dump_directory(), c.folder_age_s);
    MakeWriter();
    std::set<std::string> names;
    base::FileEnumerator entries(dump_directory(), false,
                                 base::FileEnumerator::FILES | base::FileEnumerator::DIRECTORIES);
    for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
      names.insert(path.BaseName().value());
    EXPECT_EQ(names, c.kept);
    EXPECT_TRUE(base::PathExists(dump_directory().Append("sub").Append("asr_send-x.pcm")));
    // The folder is removed so that each case starts from an empty one.
    ASSERT_TRUE(base::DeletePathRecursively(dump_directory()));
  }
}

TEST_F(DumpWriterTest, EachSuffixStartsAFileAndNamesAreSafe) {
  WriteDebugFile(ConfigNow(R"("asr_send":true,"tts_receive":true)"));
  MakeWriter();
  ASSERT_TRUE(writer_->IsDumpPointEnabled("asr_send"));
  // The first enabled-check reloads at once; draining applies its configuration before any write.
  Drain();  // The first check's reload.

  // An empty block still creates its file.
  Write("tts_receive", "24000-1.pcm", "");
  const std::string empty_name = NameAt("tts_receive", "24000-1.pcm");
  Write("asr_send", "16000-1.pcm", "a1", "7");
  const std::string first = NameAt("asr_send7", "16000-1.pcm");
  Drain();
  // Names carry the time, so a one-second step keeps the next file name apart from the last; opens
  // within the same second would append into one file.
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  Write("asr_send", "48000-2.pcm", "b", "7");
  const std::string second = NameAt("asr_send7", "48000-2.pcm");
  Drain();
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // Going back to the first suffix opens a third file, not the first one, and both blocks land in
  // it in order as "cd".
  Write("asr_send", "16000-1.pcm", "c", "7");
  Write("asr_send", "16000-1.pcm", "d", "7");
  const std::string third = NameAt("asr_send7", "16000-1.pcm");
  // The ':' and '/' in both tag and suffix become '_' in the file name.
  Write("asr_send", "x:y/z.pcm", "e", "a/b:c");
  const std::string unsafe = NameAt("asr_senda_b_c", "x_y_z.pcm");
  Write("audio_raw_capture", "48000-2.pcm", "not enabled");
  Drain();
  EXPECT_EQ(DumpFiles(), (std::map<std::string, std::string>{{empty_name, ""},
                                                              {first, "a1"},
                                                              {second, "b"},
                                                              {third, "cd"},
                                                              {unsafe, "e"}}));
  struct stat st;
  ASSERT_EQ(stat(dump_directory().Append(third).value().c_str(), &st), 0);
  // Dump files are created with mode 0660.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// A file at its cap is closed at the next storage check, which comes with the
// next reload; two opens within one second append into one file.
TEST_F(DumpWriterTest, FilesAreCappedAtReloadAndRestartsAppendWithinASecond) {
  // The cap is 1 KB, so the 1500-byte block exceeds it, yet it is written whole, since the cap is
  // only checked at the next reload.
  WriteDebugFile(ConfigNow(R"("asr_send":true,"max_single_file_size_kb":1)"));
  MakeWriter();
  ASSERT_TRUE(writer_->IsDumpPointEnabled("asr_send"));
  Drain();
  Write("asr_send", "s.pcm", std::string(1500, 'a'));
  // A restart in the same second reopens the same name, so the 600 bytes are appended to the 1500
  // into one 2100-byte file.
  writer_->RestartDumpFile("asr_send", "");
  Write("asr_send", "s.pcm", std::string(600, 'b'));
  const std::string first = NameAt("asr_send", "s.pcm");
  Drain();
  EXPECT_EQ(DumpFiles(),
            (std::map<std::string, std::string>{
                {first, std::string(1500, 'a') + std::string(600, 'b')}}));

  // Past the interval, this write schedules a reload whose storage check closes the over-cap file,
  // so "c" opens a second file, named 30 s later than the first.
  clock_.Advance(kPastReload);
  Write("asr_send", "s.pcm", "c");
  const std::string second = NameAt("asr_send", "s.pcm");
  Drain();
  EXPECT_EQ(DumpFiles().at(second), "c");
  EXPECT_EQ(DumpFiles().size(), 2u);

  // Restarting an unknown tag changes nothing; restarting a known one does.
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // A tag that was never written leaves the open file alone, so "d" is appended after "c".
  writer_->RestartDumpFile("asr_send", "other");
  Write("asr_send", "s.pcm", "d");
  Drain();
  EXPECT_EQ(DumpFiles().at(second), "cd");
  // An empty tag restarts every tag of the point; one second on, "e" starts a file with a new
  // name.
  writer_->RestartDumpFile("asr_send", "");
  Write("asr_send", "s.pcm", "e");
  Drain();
  EXPECT_EQ(DumpFiles().at(NameAt("asr_send", "s.pcm")), "e");
}

TEST_F(DumpWriterTest, ForbiddenDumpingNeverWritesNorReloads) {
  // The flag is set before the writer is made, so the configuration still loads and logs once, but
  // writes keep nothing and never schedule another reload, as the unchanged count shows.
  PersistStorage::Get(PersistStorage::kGlobalDomain)->SetUInt32(DumpWriter::kForbidDumpingKey, 1);
  WriteDebugFile(ConfigNow(R"("asr_send":true)"));
  MakeWriter();
  EXPECT_EQ(CountLines("Enabled dump point asr_send"), 1u);
  for (int i = 0; i < 3; ++i) {
    Write("asr_send", "s.pcm", "x");
    clock_.Advance(kPastReload);
    Drain();
  }
  EXPECT_FALSE(base::PathExists(dump_directory()));
  EXPECT_EQ(CountLines("Enabled dump point asr_send"), 1u);
}

TEST_F(DumpWriterTest, AFilePlacedWhileRunningTakesEffectAfterTheInterval) {
  MakeWriter();
  // A new writer's first check reloads at once, finding no file yet, so the file written just
  // after waits for the interval.
  Write("asr_send", "s.pcm", "first check reloads at once");
  Drain();
  WriteDebugFile(ConfigNow(R"("asr_send":true)"));
  Write("asr_send", "s.pcm", "too early");
  // Exactly 30000 ms does not yet reload.
  clock_.Advance(base::TimeDelta::FromMilliseconds(30000));
  Write("asr_send", "s.pcm", "still too early");
  Drain();
  EXPECT_EQ(CountLines("Enabled dump point"), 0u);
  clock_.Advance(base::TimeDelta::FromMilliseconds(1));
  // This write only schedules the reload; it is dropped itself, because the point becomes enabled
  // only once the reload runs.
  Write("asr_send", "s.pcm", "schedules the reload");
  Drain();
  EXPECT_EQ(CountLines("Enabled dump point asr_send"), 1u);
  Write("asr_send", "s.pcm", "kept");
  Drain();
  EXPECT_EQ(DumpFiles(), (std::map<std::string, std::string>{{NameAt("asr_send", "s.pcm"), "kept"}}));

  // Removed again: disabled at the next reload, its file left as it is.
  ASSERT_TRUE(base::DeleteFile(debug_file()));
  clock_.Advance(kPastReload);
  Write("asr_send", "s.pcm", "reload");
  Drain();
  EXPECT_FALSE(writer_->IsDumpPointEnabled("asr_send"));
  EXPECT_EQ(DumpFiles().size(), 1u);
}

// Four producers keep writing while a reload disables their points; every
// file holds whole blocks in order.
TEST_F(DumpWriterTest, ConcurrentWritersSurviveAReloadThatDisablesThem) {
  const std::vector<std::string> points = {"asr_send", "tts_receive", "audio_raw_capture",
                                           "audio_dsp_processed"};
  // "local_audio" enables the other two points, so all four producers start enabled.
  WriteDebugFile(ConfigNow(R"("asr_send":true,"tts_receive":true,"local_audio":true)"));
  MakeWriter();
  ASSERT_TRUE(writer_->IsDumpPointEnabled("asr_send"));
  Drain();

  constexpr uint32_t kBlocks = 3000;
  constexpr size_t kBlockSize = 64;
  constexpr uint32_t kBeforeReload = 100;
  std::atomic<int> warmed_up{0};
  std::vector<std::thread> threads;
  for (const std::string& point : points) {
    threads.emplace_back([&, point] {
      // Each block holds its index in the first four bytes and index % 251 in the rest, so the
      // last byte shows a torn or mixed block.
      char block[kBlockSize];
      for (uint32_t i = 0; i < kBlocks; ++i) {
        memset(block, static_cast<int>(i % 251), sizeof(block));
        memcpy(block, &i, sizeof(i));
        writer_->Write(point, "16000-1.pcm", block, sizeof(block), "");
        // Each producer has queued at least 100 blocks before the main thread removes the file and
        // moves the clock, so every file is expected to hold at least that many.
        if (i + 1 == kBeforeReload)
          ++warmed_up;
      }
    });
  }
  while (warmed_up < 4)
    std::this_thread::yield();
  // With the file gone and the interval passed, the next enabled-check by any producer schedules
  // the reload that disables all four points.
  ASSERT_TRUE(base::DeleteFile(debug_file()));
  clock_.Advance(kPastReload);
  for (std::thread& thread : threads)
    thread.join();
  // Writers that were done before the clock moved (a busy machine) left the
  // reload, which a check starts, to this one.
  writer_->IsDumpPointEnabled("asr_send");
  Drain();

  const std::map<std::string, std::string> files = DumpFiles();
  EXPECT_EQ(files.size(), points.size());
  for (const auto& [name, contents] : files) {
    SCOPED_TRACE(name);
    ASSERT_EQ(contents.size() % kBlockSize, 0u);
    EXPECT_GE(contents.size(), kBeforeReload * kBlockSize);
    // Every block must carry the index of its position, so each file holds an unbroken run of
    // blocks starting at 0, with none lost, torn or reordered before the point was disabled.
    for (size_t at = 0; at < contents.size(); at += kBlockSize) {
      uint32_t index = 0;
      memcpy(&index, contents.data() + at, sizeof(index));
      ASSERT_EQ(index, at / kBlockSize);
      ASSERT_EQ(static_cast<uint8_t>(contents[at + kBlockSize - 1]), index % 251);
    }
  }
  EXPECT_FALSE(writer_->IsDumpPointEnabled("asr_send"));
}

}  // namespace
}  // namespace tamrel
