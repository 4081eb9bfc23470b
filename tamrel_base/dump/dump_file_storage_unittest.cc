/*
 * Exercises DumpFile naming and DumpFileStorage against a real temporary folder. Dump files are
 * created there at chosen sizes and at ages relative to a frozen virtual clock. The name tests pin
 * the time zone to get fixed stamps. The storage tests check the oldest-first listing, pruning
 * with and without failing deletions, expiry, per-file caps, appending on reopen, and DeleteAll.
 */
#include "tamrel_base/dump/dump_file_storage.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "testing/base/scoped_time_zone.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr int64_t kKb = 1024;

class DumpFileStorageTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    directory_ = Path("tamrel_debug");
    ASSERT_TRUE(base::CreateDirectory(directory_));
  }

  // A sparse file of `kb` KiB last modified `age_s` seconds before now.
  void MakeFile(const std::string& name, int64_t kb, int64_t age_s) {
    const base::FilePath path = directory_.Append(name);
    base::File file(path, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_WRITE);
    ASSERT_TRUE(file.IsValid());
    // SetLength alone gives the file its size, so ListDumpFiles reports kb * 1024 bytes with no
    // data written.
    ASSERT_TRUE(file.SetLength(kb * kKb));
    file.Close();
    SetAge(path, age_s);
  }
  void SetAge(const base::FilePath& path, int64_t age_s) {
    // Sets the modification time, which ListDumpFiles sorts by and DeleteExpired judges, age_s
    // seconds before the virtual now.
    test::SetFileAge(path, clock_.Now(), age_s);
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const base::FilePath& path : AllFiles())
      names.insert(path.BaseName().value());
    return names;
  }
  std::vector<base::FilePath> AllFiles() const {
    std::vector<base::FilePath> files;
    base::FileEnumerator entries(directory_, false, base::FileEnumerator::FILES);
    for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
      files.push_back(path);
    return files;
  }
  static PooledBytes Bytes(const std::string& text) {
    return PooledBytes::CopyOf({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  base::test::ScopedVirtualClock clock_;
  base::FilePath directory_;
};

TEST(DumpFileNameTest, FollowsTheLocalTimeAndReplacesUnsafeBytes) {
  base::test::ScopedTimeZone utc("UTC");
  base::Time when;
  // Fields are year, month, day of week, day of month, hour, minute, second and millisecond; the
  // milliseconds never reach the name.
  ASSERT_TRUE(base::Time::FromUTCExploded({2026, 12, 6, 12, 9, 5, 3, 250}, &when));
  EXPECT_EQ(DumpFile::MakeFileName("asr_send5377", "16000-1.pcm", when),
            "asr_send5377-2026-12-12-09-05-03-16000-1.pcm");
  {
    // Two hours east of UTC, so the hour in the stamp moves from 09 to 11 and everything else
    // stays.
    base::test::ScopedTimeZone east("UTC-2");
    EXPECT_EQ(DumpFile::MakeFileName("k", "s", when), "k-2026-12-12-11-05-03-s");
  }
  EXPECT_EQ(DumpFile::MakeFileName("asr_send/1:2", "a\"b*c<d>e?f\\g|h.pcm", when),
            "asr_send_1_2-2026-12-12-09-05-03-a_b_c_d_e_f_g_h.pcm");
  std::string all;
  for (int c = 1; c < 256; ++c)
    all += static_cast<char>(c);
  // With an empty key the name ends in the transformed suffix, where byte c sits at index c - 1.
  const std::string name = DumpFile::MakeFileName("", all, when);
  const std::string replaced = name.substr(name.size() - all.size());
  for (int c = 1; c < 256; ++c) {
    const bool kept = c >= 0x20 && c < 0x7F && std::string("\"*/:<>?\\|").find(
                                                    static_cast<char>(c)) == std::string::npos;
    EXPECT_EQ(replaced[c - 1], kept ? static_cast<char>(c) : '_') << c;
  }
}

TEST(DumpFileNameTest, DumpFilesHoldAPointNameBeforeTheirExtension) {
  struct Case {
    const char* name;
    bool dump;
  };
  // A point name anywhere in the stem counts, even inside other text; one found only in the
  // extension does not.
  const Case kCases[] = {
      {"asr_send5377-2026-12-12-09-05-03-16000-1.pcm", true},
      {"tts_receive.pcm.bak", true},
      {"audio_dsp_command", true},
      {"xaudio_raw_capturex.txt", true},
      {"notes.txt", false},
      {"capture.asr_send", false},
      {"DEBUG", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(DumpFileStorage::IsDumpFileName(c.name), c.dump) << c.name;
}

TEST_F(DumpFileStorageTest, ListsDumpFilesOldestFirst) {
  // asr_send-a.pcm is older (30 s against 20 s) and is listed first. notes.txt has no point name,
  // and asr_send_folder is skipped as not a file.
  MakeFile("asr_send-b.pcm", 2, 20);
  MakeFile("asr_send-a.pcm", 1, 30);
  MakeFile("notes.txt", 1, 40);
  ASSERT_TRUE(base::CreateDirectory(directory_.Append("asr_send_folder")));
  DumpFileStorage storage(directory_);
  const std::vector<DumpFileStorage::ListedFile> listed = storage.ListDumpFiles();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path.BaseName().value(), "asr_send-a.pcm");
  EXPECT_EQ(listed[0].size, kKb);
  EXPECT_EQ(listed[1].path.BaseName().value(), "asr_send-b.pcm");
}

// 210000 KiB against a cap of 204800 must free 210000 - 0.8 * 204800 = 46160.
TEST_F(DumpFileStorageTest, PruningFreesTheOldestFilesOpenOneIncluded) {
  DumpFileStorage storage(directory_);
  storage.AddFile("asr_send", "16000-1.pcm");
  storage.Write("asr_send", Bytes("open"));
  const base::FilePath open_path = storage.GetFile("asr_send")->current_path();
  ASSERT_FALSE(open_path.empty());
  SetAge(open_path, 3000);
  // Twenty-one files of 10000 KiB make 210000 KiB. The open file holds 4 bytes, which floor to 0
  // KiB, and unrelated.bin is not a dump file, so neither adds to the total.
  for (int i = 0; i < 21; ++i)
    MakeFile("tts_receive-" + std::to_string(100 + i) + ".pcm", 10000, 2000 - i);
  MakeFile("unrelated.bin", 50000, 3500);

  test::ScopedLogSinkCapture log;
  storage.ApplyLimits(204800, 3600, 10240);
  // Oldest first, the open file (3000 s) goes first and frees 0 KiB. tts_receive-100 to -104 then
  // free 50000 KiB, passing 46160, so -105 onward stay. No dump file is 3600 s old, so expiry
  // deletes nothing more.
  storage.CheckStorage();
  std::set<std::string> expected = {"unrelated.bin"};
  for (int i = 5; i < 21; ++i)
    expected.insert("tts_receive-" + std::to_string(100 + i) + ".pcm");
  EXPECT_EQ(Names(), expected);
  EXPECT_FALSE(storage.GetFile("asr_send")->is_open());
  EXPECT_EQ(log.count(), 0u);

  // The next write opens a file under a new name.
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  storage.Write("asr_send", Bytes("again"));
  const base::FilePath reopened = storage.GetFile("asr_send")->current_path();
  EXPECT_NE(reopened, open_path);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(reopened, &contents));
  EXPECT_EQ(contents, "again");
}

TEST_F(DumpFileStorageTest, PruningReportsAShortfall) {
  for (int i = 0; i < 21; ++i)
    MakeFile("asr_send-" + std::to_string(100 + i) + ".pcm", 10000, 2000 - i);
  DumpFileStorage storage(directory_);
  // Every other deletion fails; the loop goes on past a failure.
  int calls = 0;
  storage.SetDeleteFileForTesting(base::BindRepeating(
      [](int* calls, const base::FilePath& path) {
        // Call 0 fails and call 1 succeeds, and so on alternately. Files 100, 102, 104, 106 and
        // 108 stay, while 101, 103, 105, 107 and 109 go. Five deletions of 10000 KiB reach 50000,
        // past 46160.
        return (*calls)++ % 2 == 1 && base::DeleteFile(path);
      },
      &calls));
  test::ScopedLogSinkCapture log;
  storage.Prune(46160);
  EXPECT_EQ(Names().size(), 21u - 5u);
  EXPECT_EQ(Names().count("asr_send-101.pcm"), 0u);
  EXPECT_EQ(Names().count("asr_send-100.pcm"), 1u);
  EXPECT_EQ(log.count(), 0u);

  storage.SetDeleteFileForTesting(
      base::BindRepeating([](const base::FilePath&) { return false; }));
  // Every deletion now fails, so nothing is freed and the shortfall is logged with both amounts.
  storage.Prune(30000);
  EXPECT_THAT(log.last(), HasSubstr("Fail to prune storage, need delete 30000 actually delete 0"));
}

TEST_F(DumpFileStorageTest, ExpiryDeletesFromTheOldestUntilAYoungerFile) {
  MakeFile("asr_send-1.pcm", 1, 3601);
  // With the default clean_time_s of 3600, the files 3601 s and 3600 s old go and the 3599 s one
  // ends the scan; the cap of 60 then takes it too. notes-4.txt is never touched despite its age.
  MakeFile("asr_send-2.pcm", 1, 3600);
  MakeFile("asr_send-3.pcm", 1, 3599);
  MakeFile("notes-4.txt", 1, 9000);
  DumpFileStorage storage(directory_);
  storage.DeleteExpired();
  EXPECT_THAT(Names(), ElementsAre("asr_send-3.pcm", "notes-4.txt"));
  storage.ApplyLimits(204800, 60, 10240);
  storage.DeleteExpired();
  EXPECT_THAT(Names(), ElementsAre("notes-4.txt"));
}

TEST_F(DumpFileStorageTest, FilesAtTheirCapAreClosed) {
  DumpFileStorage storage(directory_);
  storage.AddFile("a_asr_send", "x.pcm");
  storage.AddFile("b_asr_send", "x.pcm");
  // a holds 2048 bytes (2 KiB, at the cap of 2 set below) and b holds 2047 bytes (1 KiB, under
  // it). c is added after ApplyLimits and keeps the default cap, so its 3 KiB file stays open.
  storage.Write("a_asr_send", Bytes(std::string(2 * kKb, 'a')));
  storage.Write("b_asr_send", Bytes(std::string(2 * kKb - 1, 'b')));
  storage.ApplyLimits(204800, 3600, 2);
  storage.AddFile("c_asr_send", "x.pcm");  // Made later: the default cap.
  storage.Write("c_asr_send", Bytes(std::string(3 * kKb, 'c')));
  storage.CloseOversizedFiles();
  EXPECT_FALSE(storage.GetFile("a_asr_send")->is_open());
  EXPECT_TRUE(storage.GetFile("b_asr_send")->is_open());
  EXPECT_TRUE(storage.GetFile("c_asr_send")->is_open());
  EXPECT_EQ(storage.GetFile("c_asr_send")->max_file_kb(), DumpFile::kDefaultMaxFileKb);
}

TEST_F(DumpFileStorageTest, ReopeningInTheSameSecondAppends) {
  DumpFileStorage storage(directory_);
  storage.AddFile("asr_send", "16000-1.pcm");
  storage.Write("asr_send", Bytes("first stream;"));
  // Removing and re-adding the entry within the same frozen second produces the same name, which
  // is opened for appending.
  storage.RemoveFile("asr_send");
  storage.AddFile("asr_send", "16000-1.pcm");
  storage.Write("asr_send", Bytes("second stream"));
  const std::vector<base::FilePath> files = AllFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(files[0], &contents));
  EXPECT_EQ(contents, "first stream;second stream");
  struct stat st;
  ASSERT_EQ(stat(files[0].value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // A file deleted behind the entry's back is replaced at the next write.
  ASSERT_TRUE(base::DeleteFile(files[0]));
  // EnsureOpen notices the missing path, drops the handle and creates the file anew under the same
  // second's name, so it holds only the new bytes.
  storage.Write("asr_send", Bytes("third"));
  ASSERT_TRUE(base::ReadFileToString(storage.GetFile("asr_send")->current_path(), &contents));
  EXPECT_EQ(contents, "third");
}

TEST_F(DumpFileStorageTest, DeleteAllDropsEntriesAndDumpFilesOnly) {
  MakeFile("asr_send-1.pcm", 1, 10);
  MakeFile("notes.txt", 1, 10);
  DumpFileStorage storage(directory_);
  storage.AddFile("tts_receive", "x.pcm");
  storage.Write("tts_receive", Bytes("x"));
  storage.DeleteAll();
  EXPECT_FALSE(storage.HasFile("tts_receive"));
  EXPECT_THAT(Names(), ElementsAre("notes.txt"));
}

}  // namespace
}  // namespace tamrel
