/*
 * Runs the dump points over a real dump writer in a test dump directory. The clock is virtual and
 * the time zone UTC, so file names, which carry the time, can be computed by Name when each write
 * is made. Start makes the writer and the points, triggers the writer's first configuration reload
 * and drains the low-priority queue where writes land. Each test drains again before it looks at
 * the files.
 */
#include "audio/engine2/audio_dump_points.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/scoped_time_zone.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::audio {
namespace {

class AudioDumpPointsTest : public tamrel::test::DumpTestBase {
 protected:
  void TearDown() override {
    // Drains first so no queued write outlives the writer. The points go before the writer they
    // hold a pointer to.
    Drain();
    points_.reset();
    writer_.reset();
    tamrel::test::DumpTestBase::TearDown();
  }
  void Start() {
    writer_ = std::make_unique<DumpWriter>();
    points_ = std::make_unique<AudioDumpPoints>(writer_.get());
    writer_->IsDumpPointEnabled("audio_raw_capture");  // The first check's reload.
    Drain();
  }
  static void Drain() {
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }
  std::string Name(const std::string& point, const std::string& suffix) const {
    return DumpFile::MakeFileName(point, suffix, clock_.Now());
  }

  base::test::ScopedTimeZone utc_{"UTC"};
  base::test::ScopedVirtualClock clock_;
  std::unique_ptr<DumpWriter> writer_;
  std::unique_ptr<AudioDumpPoints> points_;
};

// Without a debug configuration no point is enabled, so even the dump directory is never created.
TEST_F(AudioDumpPointsTest, WithoutConfigurationNothingIsWritten) {
  Start();
  const int16_t pcm[4] = {1, 2, 3, 4};
  for (std::string_view point : kAudioDumpPointNames)
    points_->WritePcm(std::string(point), 48000, 2, sizeof(pcm), pcm);
  points_->WriteData("audio_dsp_command", "dsp_command.txt", "x", 1);
  Drain();
  EXPECT_FALSE(base::PathExists(dump_directory()));
}

// Three points are enabled; the loopback point lies outside the audio run, so RestartAll leaves
// its file open.
TEST_F(AudioDumpPointsTest, FormatsNameTheFilesAndRestartsStartNewOnes) {
  WriteDebugFile(ConfigNow(
      R"("audio_raw_capture":true,"audio_dsp_processed":true,"audio_dsp_command_loopback":true)"));
  Start();
  const int16_t pcm[4] = {1, -2, 3, -4};
  points_->WritePcm("audio_raw_capture", 48000, 2, sizeof(pcm), pcm);
  AudioFrame frame(sizeof(pcm), 16000, 1);
  frame.SetData(reinterpret_cast<const uint8_t*>(pcm), sizeof(pcm));
  points_->WriteFrame("audio_dsp_processed", frame);
  points_->WriteData("audio_dsp_command_loopback", "loopback_dsp_command.txt", "a;", 2);
  const std::string raw_48k = Name("audio_raw_capture", "48000-2.pcm");
  const std::string processed = Name("audio_dsp_processed", "16000-1.pcm");
  const std::string loopback = Name("audio_dsp_command_loopback", "loopback_dsp_command.txt");
  Drain();

  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // A new rate changes the suffix and so the file: the 44100 Hz data goes to a file of its own,
  // named one second later.
  points_->WritePcm("audio_raw_capture", 44100, 2, 2, pcm);  // A new device rate.
  const std::string raw_44k = Name("audio_raw_capture", "44100-2.pcm");
  Drain();
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // One second later again, the restart makes the next raw and processed writes open new files
  // under the new time, while the loopback text keeps being appended.
  points_->RestartAll();
  points_->WritePcm("audio_raw_capture", 44100, 2, 2, pcm + 1);
  points_->WriteFrame("audio_dsp_processed", frame);
  points_->WriteData("audio_dsp_command_loopback", "loopback_dsp_command.txt", "b;", 2);
  const std::string raw_44k_restarted = Name("audio_raw_capture", "44100-2.pcm");
  const std::string processed_restarted = Name("audio_dsp_processed", "16000-1.pcm");
  Drain();

  // Each file holds exactly what was written to it. The two 44100 Hz files hold two bytes each,
  // the restarted one from pcm + 1, and the loopback file holds both strings.
  const std::string bytes(reinterpret_cast<const char*>(pcm), sizeof(pcm));
  EXPECT_EQ(DumpedFiles(), (std::map<std::string, std::string>{
                         {raw_48k, bytes},
                         {processed, bytes},
                         {loopback, "a;b;"},  // Not one of the audio points: not restarted.
                         {raw_44k, bytes.substr(0, 2)},
                         {raw_44k_restarted, bytes.substr(2, 2)},
                         {processed_restarted, bytes},
                     }));
  // Dump files are created readable and writable by owner and group only.
  struct stat st;
  ASSERT_EQ(stat(dump_directory().Append(raw_44k).value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

}  // namespace
}  // namespace tamrel::audio
