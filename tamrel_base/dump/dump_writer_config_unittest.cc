// How the dump writer reads, checks and keeps its DEBUG configuration.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// The same key as DumpWriter::kFirstFindTimestampKey; these tests read and set the first-find time
// in the global store directly under it.
constexpr char kFirstFind[] = "first_find_dump_config_timestamp";

class DumpWriterConfigTest : public test::DumpTestBase {
 protected:
  // Draining first lets every reload or write a writer queued run to its end before the base
  // fixture's teardown runs.
  void TearDown() override {
    DrainQueue();
    test::DumpTestBase::TearDown();
  }

  // A new process's writer, made (and its configuration loaded) here.
  std::unique_ptr<DumpWriter> MakeWriter() {
    // Tasks queued by an earlier writer run to idle first, so none of them runs alongside the new
    // writer's loading of its configuration.
    DrainQueue();
    return std::make_unique<DumpWriter>();
  }
  static void DrainQueue() {
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }
  base::Time CreationTime() const {
    base::File::Info info;
    EXPECT_TRUE(base::GetFileInfo(debug_file(), &info));
    return info.creation_time;
  }
  // Yields nullopt, not zero, when the key is absent, so a forgotten first-find time can be told
  // apart from a stored one.
  std::optional<uint64_t> StoredFirstFind() const {
    uint64_t value = 0;
    if (!PersistStorage::Get(PersistStorage::kGlobalDomain)->GetUInt64(kFirstFind, &value))
      return std::nullopt;
    return value;
  }
  // Turns a stored first-find value back into a wall-clock Time; the tests compute that value as
  // seconds since the Windows epoch and take it to count from the default Time.
  static base::Time FromSeconds1601(uint64_t seconds) {
    return base::Time() + base::TimeDelta::FromSeconds(static_cast<int64_t>(seconds));
  }
  // Whether a writer made now enables `point`; the reload it schedules has
  // run when this returns.
  bool EnabledInNewWriter(const std::string& point) {
    // The writer's first enabled-check schedules a reload; draining before returning lets that
    // reload finish, first-find bookkeeping included, before the writer is destroyed.
    std::unique_ptr<DumpWriter> writer = MakeWriter();
    const bool enabled = writer->IsDumpPointEnabled(point);
    DrainQueue();
    return enabled;
  }

  base::test::ScopedVirtualClock clock_;
  test::ScopedLogSinkCapture log_;
};

TEST_F(DumpWriterConfigTest, ReadsOnlyWholeFilesOfGoodBlocks) {
  // The 300-byte note makes the text long enough that its signed form spans at least three
  // 128-byte blocks, which the next two asserts confirm, so that damaging only the last block is a
  // real case.
  const std::string text = ConfigNow(R"("audio":true,"note":")" + std::string(300, 'x') + "\"");
  const std::string blocks = signer().Sign(text);
  ASSERT_EQ(blocks.size() % 128, 0u);
  ASSERT_GE(blocks.size(), 3 * 128u);
  struct Case {
    const char* name;
    std::string contents;
    std::string result;
    const char* error;
  };
  const test::RsaBlockSigner other;
  // The last two cases sit on either side of kMaxDebugFileSize (1048576): a file of exactly that
  // size passes the size check and fails only at decryption, while one byte more is refused with
  // its size in the log.
  const Case kCases[] = {
      {"good", blocks, text, nullptr},
      {"garbage last block", blocks.substr(0, blocks.size() - 128) + std::string(128, 'g'), "",
       "DEBUG file decrypt failed."},
      {"short last block", blocks.substr(0, blocks.size() - 1), "", "DEBUG file decrypt failed."},
      {"other key", other.Sign(text), "", "DEBUG file decrypt failed."},
      {"largest size", std::string(1048576, 'g'), "", "DEBUG file decrypt failed."},
      {"too large", std::string(1048577, 'g'), "", "Invalid file size 1048577"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::WriteFile(debug_file(), c.contents));
    // Only lines logged after this count are judged, so messages from earlier cases do not count
    // toward this one.
    const size_t lines_before = log_.count();
    EXPECT_EQ(DumpWriter::ReadDebugFile(debug_file()), c.result);
    const std::vector<test::ScopedLogSinkCapture::Line> lines = log_.lines();
    // A failing case must log a new line, and the last of them must name its error; a good file
    // must add no line at all.
    if (c.error) {
      ASSERT_GT(lines.size(), lines_before);
      EXPECT_NE(lines.back().text.find(c.error), std::string::npos) << lines.back().text;
    } else {
      EXPECT_EQ(lines.size(), lines_before);
    }
  }
  // A missing file is no error.
  const size_t lines_before = log_.count();
  // A missing file gives empty text, like a failure, but logs nothing.
  EXPECT_EQ(DumpWriter::ReadDebugFile(dump_root().Append("missing")), "");
  EXPECT_EQ(log_.count(), lines_before);
}

TEST_F(DumpWriterConfigTest, EmptyFileFailsToDecryptAndHoldsNoContent) {
  ASSERT_TRUE(base::WriteFile(debug_file(), ""));
  EXPECT_FALSE(EnabledInNewWriter("audio_raw_capture"));
  std::vector<std::string> errors;
  for (const test::ScopedLogSinkCapture::Line& line : log_.lines()) {
    if (line.severity == 2)
      errors.push_back(line.text);
  }
  ASSERT_GE(errors.size(), 2u);
  // Among the severity-2 lines, the empty file first fails decryption and only then is reported as
  // holding no content.
  EXPECT_NE(errors[0].find("DEBUG file decrypt failed."), std::string::npos);
  EXPECT_NE(errors[1].find("empty content."), std::string::npos);
}

TEST_F(DumpWriterConfigTest, SignedFileEnablesItsPoints) {
  WriteDebugFile(ConfigNow(R"("remote_audio":true,"asr_send":true,)"));
  std::unique_ptr<DumpWriter> writer = MakeWriter();
  EXPECT_TRUE(writer->IsDumpPointEnabled("asr_send"));
  // Neither of these two points is named in the file; they are enabled through "remote_audio",
  // while audio_raw_capture is not covered by it.
  EXPECT_TRUE(writer->IsDumpPointEnabled("audio_remote_tracks"));
  EXPECT_TRUE(writer->IsDumpPointEnabled("audio_user_playout_processed"));
  EXPECT_FALSE(writer->IsDumpPointEnabled("audio_raw_capture"));
  DrainQueue();
  // Logged in name order, at load.
  std::vector<std::string> enabled;
  for (const test::ScopedLogSinkCapture::Line& line : log_.lines()) {
    const size_t at = line.text.find("Enabled dump point ");
    // "Enabled dump point " is 19 characters, so the name starts 19 past the match and runs to the
    // first newline; without a newline, find returns npos and the length covers the rest of the
    // text.
    if (at != std::string::npos && enabled.size() < 3)
      enabled.push_back(line.text.substr(at + 19, line.text.find('\n') - at - 19));
  }
  EXPECT_EQ(enabled, (std::vector<std::string>{"asr_send", "audio_remote_tracks",
                                               "audio_user_playout_processed"}));
  // Loading a valid file also records the first-find time.
  EXPECT_TRUE(StoredFirstFind());

  // The same file under another key enables nothing.
  const test::RsaBlockSigner other;
  // The same signed text read by a new writer under another key fails to decrypt, so nothing is
  // enabled.
  DumpWriter::SetDebugFileKey(other.public_pem());
  EXPECT_FALSE(EnabledInNewWriter("asr_send"));
}

// Each age is accepted at valid_time_s and refused one second beyond.
TEST_F(DumpWriterConfigTest, ConfigHoldsForValidTimeAfterTheFileWasMade) {
  // Without a DEBUG file at construction, valid_time_s stays at its 3600 s default.
  std::unique_ptr<DumpWriter> writer = MakeWriter();  // no DEBUG file: 3600 s
  WriteDebugFile(ConfigNow(R"("asr_send":true)"));
  const base::Time created = CreationTime();
  // Age is counted from the file's creation time: 3600 s after it is still valid, 3601 s is not.
  clock_.SetWallClock(created + base::TimeDelta::FromSeconds(3600));
  EXPECT_TRUE(writer->IsConfigValid(debug_file()));
  clock_.SetWallClock(created + base::TimeDelta::FromSeconds(3601));
  EXPECT_FALSE(writer->IsConfigValid(debug_file()));

  // A first-find time older than the file ends it first.
  const uint64_t first_found =
      static_cast<uint64_t>((created.ToDeltaSinceWindowsEpoch().InSeconds())) - 100;
  PersistStorage::Get(PersistStorage::kGlobalDomain)->SetUInt64(kFirstFind, first_found);
  clock_.SetWallClock(FromSeconds1601(first_found) + base::TimeDelta::FromSeconds(3600));
  EXPECT_TRUE(writer->IsConfigValid(debug_file()));
  clock_.SetWallClock(FromSeconds1601(first_found) + base::TimeDelta::FromSeconds(3601));
  EXPECT_FALSE(writer->IsConfigValid(debug_file()));

  // Asked about a missing file, the check fails and logs that the file info could not be read.
  clock_.SetWallClock(created);
  EXPECT_FALSE(writer->IsConfigValid(dump_root().Append("missing")));
  EXPECT_TRUE(test::LogHas(log_, "Fail to get config file info"));
}

TEST_F(DumpWriterConfigTest, LoadUsesTheFilesValidTime) {
  WriteDebugFile(ConfigNow(R"("valid_time_s":600,"asr_send":true)"));
  const base::Time created = CreationTime();
  // valid_time_s from the file, 600 here, replaces the default: 600 s after creation enables the
  // point, 601 s is refused and logged as an invalid config.
  clock_.SetWallClock(created + base::TimeDelta::FromSeconds(600));
  EXPECT_TRUE(EnabledInNewWriter("asr_send"));
  EXPECT_FALSE(test::LogHas(log_, "Invalid dump config"));
  clock_.SetWallClock(created + base::TimeDelta::FromSeconds(601));
  EXPECT_FALSE(EnabledInNewWriter("asr_send"));
  EXPECT_TRUE(test::LogHas(log_, "Invalid dump config"));
}

TEST_F(DumpWriterConfigTest, FirstFindIsKeptUntilTheFileIsGone) {
  WriteDebugFile(ConfigNow(R"("asr_send":true)"));
  EXPECT_TRUE(EnabledInNewWriter("asr_send"));
  const std::optional<uint64_t> first = StoredFirstFind();
  ASSERT_TRUE(first);
  // The stored time is in whole seconds, so it may lag the clock by up to one second.
  EXPECT_LE(*first, static_cast<uint64_t>(clock_.Now().ToDeltaSinceWindowsEpoch().InSeconds()));
  EXPECT_GE(*first + 1, static_cast<uint64_t>(clock_.Now().ToDeltaSinceWindowsEpoch().InSeconds()));

  // A replaced file does not renew the period.
  clock_.Advance(base::TimeDelta::FromSeconds(3000));
  ASSERT_TRUE(base::DeleteFile(debug_file()));
  WriteDebugFile(ConfigNow(R"("asr_send":true)"));
  EXPECT_TRUE(EnabledInNewWriter("asr_send"));
  EXPECT_EQ(StoredFirstFind(), first);
  clock_.Advance(base::TimeDelta::FromSeconds(700));
  EXPECT_FALSE(EnabledInNewWriter("asr_send"));
  EXPECT_EQ(StoredFirstFind(), first);

  // Without the file the time is forgotten; the next file starts afresh.
  ASSERT_TRUE(base::DeleteFile(debug_file()));
  EXPECT_FALSE(EnabledInNewWriter("asr_send"));
  EXPECT_FALSE(StoredFirstFind());
  WriteDebugFile(ConfigNow(R"("asr_send":true)"));
  // Ten seconds after the new file was made falls within its period, and the new first-find time
  // lies after the old one.
  clock_.SetWallClock(CreationTime() + base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(EnabledInNewWriter("asr_send"));
  EXPECT_GT(StoredFirstFind(), first);
}

}  // namespace
}  // namespace tamrel
