/*
 * Runs one inspector per test over a fresh temporary directory and a network time that the test
 * sets between writes. Each Write queues its lines and then drains the low-priority queue, so the
 * directory can be checked right after. The tests follow file names, sizes, mode and log lines
 * through filling, rotation, the limit of five finished files, the wall-clock fallback, a file
 * deleted from outside, a disabled or missing directory and a withdrawn inspector.
 */
#include "audio/engine2/io_service/audio_3a_sampling_inspector.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/location.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This line contains ProcessRecordData, so it counts 20 ms; the playout line below has no such
// word and counts nothing.
constexpr char kCaptureRecord[] = "[01-01/00:00:00.000]\tProcessRecordData\t16000\t1\t640\t0\t0\t\n";
constexpr char kPlayoutRecord[] = "[01-01/00:00:00.000]\tProcessPlayoutData\t16000\t1\t640\t0\t0\n";

bool Logged(const tamrel::test::ScopedLogSinkCapture& log, const std::string& text) {
  for (const auto& line : log.lines()) {
    if (line.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// The inspector under a scripted network time (microseconds), writing into a
// fresh sampling directory.
class Audio3ASamplingInspectorTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The lambda is read each time a file is named, so setting network_us_ between writes picks
    // the next name.
    inspector_ = Audio3ASamplingInspector::Create(dir_, [this] { return network_us_.load(); });
  }

  static void Drain() {
    // WriteData only posts; draining runs the posted DoWriteData tasks.
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }
  void Write(int records, const char* text = kCaptureRecord) {
    for (int i = 0; i < records; ++i)
      inspector_->WriteData(text);
    Drain();
  }
  // The files in the directory, by name.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    base::FileEnumerator entries(dir_, false, base::FileEnumerator::FILES);
    for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
      names.insert(path.BaseName().value());
    return names;
  }
  size_t Size(const std::string& name) const {
    std::string text;
    base::ReadFileToString(dir_.Append(name), &text);
    return text.size();
  }

  base::test::ScopedVirtualClock clock_;
  // 1700000000123000 us names the first file a_3a_s_1700000000123.dat.
  std::atomic<int64_t> network_us_{1700000000123000};
  std::shared_ptr<Audio3ASamplingInspector> inspector_;
};

TEST_F(Audio3ASamplingInspectorTest, AFileHoldsAMinuteOfCaptureRecords) {
  tamrel::test::ScopedLogSinkCapture log;
  // 2999 records make 59980 ms, and the 17-byte text below brings the count to 60000, which closes
  // the file.
  Write(2999);
  Write(100, kPlayoutRecord);  // advance nothing
  Write(1, "ProcessRecordData");  // 17 bytes exactly: counts
  EXPECT_THAT(Files(), ElementsAre("a_3a_s_1700000000123.dat"));
  struct stat info;
  ASSERT_EQ(stat(dir_.Append("a_3a_s_1700000000123.dat").value().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  EXPECT_TRUE(Logged(log, "Create file: " + dir_.Append("a_3a_s_1700000000123.dat").value()));
  // Closed: the next text starts a new file.
  network_us_ = 1700000060500999;
  // The network time truncates to 1700000060500 ms, and this 16-byte text opens the second file
  // without counting.
  Write(1, "ProcessRecordDat");  // 16 bytes: no capture record
  EXPECT_THAT(Files(), ElementsAre("a_3a_s_1700000000123.dat", "a_3a_s_1700000060500.dat"));
  // All 2999 + 100 lines and the 17 bytes went into the first file.
  EXPECT_EQ(Size("a_3a_s_1700000000123.dat"),
            2999 * strlen(kCaptureRecord) + 100 * strlen(kPlayoutRecord) + 17);
}

TEST_F(Audio3ASamplingInspectorTest, KeepsFiveFinishedFilesBesidesTheCurrentOne) {
  tamrel::test::ScopedLogSinkCapture log;
  std::vector<std::string> names;
  for (int file = 0; file < 6; ++file) {
    // The files are a minute apart, and each set of 3000 records fills and closes one file.
    network_us_ = (1700000000000 + file * 60000) * int64_t{1000};
    names.push_back("a_3a_s_" + std::to_string(1700000000000 + file * 60000) + ".dat");
    Write(3000);
  }
  // Finishing the sixth deleted the first.
  const std::set<std::string> five(names.begin() + 1, names.end());
  // No current file is open, so only the five finished ones remain.
  EXPECT_EQ(Files(), five);
  EXPECT_TRUE(Logged(log, "Delete old file: " + dir_.Append(names[0]).value() +
                                    " because the number of files exceeds 5"));
  network_us_ = 1800000000000000;
  // The next line opens a current file beside the five finished ones.
  Write(1);
  EXPECT_EQ(Files().size(), 6u);
  EXPECT_EQ(Files().count("a_3a_s_1800000000000.dat"), 1u);
}

TEST_F(Audio3ASamplingInspectorTest, WithoutNetworkTimeFilesAreNamedByTheWallClock) {
  // A network time of 0 means unknown, so names come from the virtual wall clock.
  network_us_ = 0;
  clock_.SetWallClock(base::Time::FromJavaTime(1765000000000));
  Write(3000);
  Write(1);
  // Both opened in the same millisecond: the second moves on by one.
  EXPECT_THAT(Files(), ElementsAre("a_3a_s_1765000000000.dat", "a_3a_s_1765000000001.dat"));
}

TEST_F(Audio3ASamplingInspectorTest, AFileDeletedFromOutsideIsReplaced) {
  Write(10);
  // The inspector notices the deletion on its next write, gives the path up and opens a file under
  // the new time. The lost path never joins the finished ones.
  ASSERT_TRUE(base::DeleteFile(dir_.Append("a_3a_s_1700000000123.dat")));
  network_us_ = 1700000000999000;
  Write(1);
  EXPECT_THAT(Files(), ElementsAre("a_3a_s_1700000000999.dat"));
  EXPECT_EQ(Size("a_3a_s_1700000000999.dat"), strlen(kCaptureRecord));
}

TEST_F(Audio3ASamplingInspectorTest, WritesNothingWhileDisabledOrWithoutItsDirectory) {
  inspector_->SetEnabled(false);
  Write(5);
  EXPECT_THAT(Files(), IsEmpty());
  inspector_->SetEnabled(true);

  const base::FilePath missing = dir_.Append("later");
  // 42000 us names the file a_3a_s_42.dat.
  inspector_ = Audio3ASamplingInspector::Create(missing, [] { return int64_t{42000}; });
  Write(5);
  EXPECT_FALSE(base::PathExists(missing));
  ASSERT_TRUE(base::CreateDirectory(missing));
  // Once the directory exists, the next line opens the file; the five lines written before it are
  // lost.
  Write(1);
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(missing.Append("a_3a_s_42.dat"), &text));
  EXPECT_EQ(text, kCaptureRecord);
}

TEST_F(Audio3ASamplingInspectorTest, AWithdrawnInspectorDropsWhatWasQueued) {
  Audio3ASamplingInspector::Publish(inspector_);
  EXPECT_EQ(Audio3ASamplingInspector::Published(), inspector_);
  // The queue is held until the write is queued and the inspector withdrawn.
  std::promise<void> release;
  // The blocking task sits ahead of the posted write, so Publish(nullptr) turns the flag off
  // before DoWriteData runs and finds it off.
  LowPriorityQueue()->PostTask(
      FROM_HERE, base::BindOnce([](std::shared_future<void> go) { go.wait(); },
                                release.get_future().share()));
  inspector_->WriteData(kCaptureRecord);
  Audio3ASamplingInspector::Publish(nullptr);
  release.set_value();
  EXPECT_EQ(Audio3ASamplingInspector::Published(), nullptr);
  Drain();
  EXPECT_THAT(Files(), IsEmpty());
}

}  // namespace
}  // namespace tamrel::audio
