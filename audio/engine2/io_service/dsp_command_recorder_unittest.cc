/*
 * Checks the recorder's text through a real dump writer. The fixture enables both DSP command
 * points and pins the time zone and a virtual wall clock, so every stamp is fixed, and it reads
 * back the dump file whose name comes from the time captured at set-up. Drain() runs the
 * low-priority queue until idle, so queued writes reach the file before Lines() reads it. The
 * tests follow the full-then-changed settings rule, the per-direction counters and their reset,
 * truncation of fractional milliseconds, the loopback file and the copy to a published inspector.
 */
#include "audio/engine2/io_service/dsp_command_recorder.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/io_service/audio_3a_sampling_inspector.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/scoped_time_zone.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::audio {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds a zeroed 16-bit frame of `instants` samples per channel, so its byte size is instants *
// channels * 2.
AudioFrame SilentFrame(int rate, int channels, int instants, uint32_t timestamp) {
  return tamrel::test::PcmFrame(std::vector<int16_t>(static_cast<size_t>(instants * channels), 0),
                                rate, channels, timestamp);
}

// Only the three levels vary; strategy 0, DC suppression on and AGC mode 1 are fixed, which is why
// those lines read 0, 1 and 1 in every dump.
DspCommandSettings Settings(int32_t aec, int32_t ans, int32_t agc) {
  DspCommandSettings settings;
  settings.aec_level = aec;
  settings.ans_level = ans;
  settings.agc_level = agc;
  settings.aec_stereo_reference_pcm_strategy = 0;
  settings.enable_dsp_dc_suppress = true;
  settings.agc_mode = 1;
  return settings;
}

// The recorder writes through a dump writer of the test's own with the DSP
// command points enabled; lines are stamped in UTC from a wall clock set to
// 03-04 05:06:07.089.
class DspCommandRecorderTest : public tamrel::test::DumpTestBase {
 protected:
  void SetUp() override {
    DumpTestBase::SetUp();
    // The wall clock is fixed before anything writes, so every stamp and the file time share one
    // value.
    clock_.SetWallClock(base::Time::FromJavaTime(kWallClockMs));
    // Both points are enabled so the normal and loopback modes each get their own file.
    WriteDebugFile(
        ConfigNow(R"("audio_dsp_command":true,"audio_dsp_command_loopback":true)"));
    writer_ = std::make_unique<DumpWriter>();
    points_ = std::make_unique<AudioDumpPoints>(writer_.get());
    writer_->IsDumpPointEnabled("audio_dsp_command");  // the first check's reload
    // Drained so the reload started by the check completes before any recorder writes.
    Drain();
    // Lines() rebuilds the dump file name from this time, so it has to match the time the writer
    // names the file with.
    file_time_ = clock_.Now();
  }
  void TearDown() override {
    Drain();
    points_.reset();
    writer_.reset();
    DumpTestBase::TearDown();
  }

  static void Drain() {
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }
  // The lines of one dump file, without their stamps when `stamps` is false.
  std::vector<std::string> Lines(const std::string& point, const std::string& file,
                                 bool stamps = false) {
    Drain();
    std::string text;
    base::ReadFileToString(dump_directory().Append(DumpFile::MakeFileName(point, file, file_time_)),
                           &text);
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // Without stamps each line is cut after its first tab, which drops the local-time prefix.
    for (std::string line; std::getline(stream, line);)
      lines.push_back(stamps ? line : line.substr(line.find('\t') + 1));
    return lines;
  }
  std::vector<std::string> Lines() { return Lines("audio_dsp_command", "dsp_command.txt"); }

  // 2026-03-04 05:06:07.089 UTC.
  static constexpr int64_t kWallClockMs = 1772600767089;

  base::test::ScopedTimeZone utc_{"UTC"};
  base::test::ScopedVirtualClock clock_;
  std::unique_ptr<DumpWriter> writer_;
  std::unique_ptr<AudioDumpPoints> points_;
  base::Time file_time_;
};

TEST_F(DspCommandRecorderTest, TheFirstFrameWritesEverySettingBeforeItsLine) {
  // In the frame line, 320 mono samples are 640 bytes, 0 is the capture counter before this first
  // frame, 1234 is the frame's timestamp and "12.5" ends the capture line.
  DspCommandRecorder recorder(DspCommandRecorder::kNormal, points_.get());
  recorder.RecordProcess(SilentFrame(16000, 1, 320, 1234), Settings(120, 100, 0),
                         DspCommandRecorder::kRecord, "12.5");
  EXPECT_THAT(Lines("audio_dsp_command", "dsp_command.txt", /*stamps=*/true),
              ElementsAre("[03-04/05:06:07.089]\tAecLevel\t120",
                          "[03-04/05:06:07.089]\tAnsLevel\t100",
                          "[03-04/05:06:07.089]\tAgcLevel\t0",
                          "[03-04/05:06:07.089]\tAecStereoReferencePcmStrategy\t0",
                          "[03-04/05:06:07.089]\tEnableDspDcSuppress\t1",
                          "[03-04/05:06:07.089]\tAgcMode\t1",
                          "[03-04/05:06:07.089]\tDeviceBufferLength\t0\t0",
                          "[03-04/05:06:07.089]\tProcessRecordData\t16000\t1\t640\t0\t1234\t12.5"));
}

TEST_F(DspCommandRecorderTest, WritesOnlyChangedSettingsUntilTheNextFullDump) {
  DspCommandRecorder recorder(DspCommandRecorder::kNormal, points_.get());
  const AudioFrame frame = SilentFrame(16000, 1, 320, 7);
  // The first frame writes the full dump and starts the limiter's window.
  recorder.RecordProcess(frame, Settings(120, 100, 0), DspCommandRecorder::kRecord, "a");
  Drain();  // the file is named now
  // Later lines are compared from this index on.
  const size_t first = Lines().size();
  // Same settings, so only the frame line is written, showing the 20 ms counted from the first
  // frame.
  recorder.RecordProcess(frame, Settings(120, 100, 0), DspCommandRecorder::kRecord, "b");
  DspCommandSettings reserved_only = Settings(120, 100, 0);
  reserved_only.reserved[1] = 9;  // takes no part in the comparison
  // Only the reserved array differs, so no setting line is written.
  recorder.RecordProcess(frame, reserved_only, DspCommandRecorder::kRecord, "c");
  clock_.Advance(base::TimeDelta::FromMilliseconds(4000));
  // After 4000 ms only the changed ANS level is written.
  recorder.RecordProcess(frame, Settings(120, 80, 0), DspCommandRecorder::kRecord, "d");
  clock_.Advance(base::TimeDelta::FromMilliseconds(1000));
  // 5000 ms after the first dump is not yet past the interval, so no full dump.
  recorder.RecordProcess(frame, Settings(120, 80, 0), DspCommandRecorder::kRecord, "e");
  clock_.Advance(base::TimeDelta::FromMilliseconds(1));
  // At 5001 ms the limiter passes and every setting is written again before frame f.
  recorder.RecordProcess(frame, Settings(120, 80, 0), DspCommandRecorder::kRecord, "f");
  const std::vector<std::string> lines = Lines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + first, lines.end()),
              ElementsAre("ProcessRecordData\t16000\t1\t640\t20\t7\tb",
                          "ProcessRecordData\t16000\t1\t640\t40\t7\tc", "AnsLevel\t80",
                          "ProcessRecordData\t16000\t1\t640\t60\t7\td",
                          "ProcessRecordData\t16000\t1\t640\t80\t7\te", "AecLevel\t120",
                          "AnsLevel\t80", "AgcLevel\t0", "AecStereoReferencePcmStrategy\t0",
                          "EnableDspDcSuppress\t1", "AgcMode\t1", "DeviceBufferLength\t0\t0",
                          "ProcessRecordData\t16000\t1\t640\t100\t7\tf"));
}

TEST_F(DspCommandRecorderTest, ResetStartsTheCountersAndTheSettingsOver) {
  DspCommandRecorder recorder(DspCommandRecorder::kNormal, points_.get());
  const AudioFrame capture = SilentFrame(16000, 1, 320, 1);
  const AudioFrame playout = SilentFrame(48000, 2, 480, 2);
  // The capture frame writes the full dump plus its line: eight lines.
  recorder.RecordProcess(capture, Settings(60, 40, 100), DspCommandRecorder::kRecord, "x");
  // 480 stereo samples at 48 kHz are 1920 bytes and 10 ms; `text` is left off playout lines.
  recorder.RecordProcess(playout, Settings(60, 40, 100), DspCommandRecorder::kPlayout, "ignored");
  // Direction 7 is counted as playout, so its line shows 10.
  recorder.RecordProcess(playout, Settings(60, 40, 100), 7, "ignored");  // any other direction
  // Reset writes ResetDsp and clears both counters and the saved settings.
  recorder.Reset();
  recorder.RecordProcess(capture, Settings(60, 40, 100), DspCommandRecorder::kRecord, "y");
  const std::vector<std::string> lines = Lines();
  // Eight lines, two playout lines, ResetDsp, then eight more because the reset forces a new full
  // dump.
  ASSERT_EQ(lines.size(), 8u + 2u + 1u + 8u);
  EXPECT_EQ(lines[7], "ProcessRecordData\t16000\t1\t640\t0\t1\tx");
  EXPECT_EQ(lines[8], "ProcessPlayoutData\t48000\t2\t1920\t0\t2");
  EXPECT_EQ(lines[9], "ProcessPlayoutData\t48000\t2\t1920\t10\t2");
  EXPECT_EQ(lines[10], "ResetDsp");
  EXPECT_EQ(lines[11], "AecLevel\t60");
  EXPECT_EQ(lines[17], "DeviceBufferLength\t0\t0");
  // The capture counter restarts at 0 after the reset.
  EXPECT_EQ(lines[18], "ProcessRecordData\t16000\t1\t640\t0\t1\ty");
}

TEST_F(DspCommandRecorderTest, FractionsOfAMillisecondAreDroppedFrameByFrame) {
  DspCommandRecorder recorder(DspCommandRecorder::kNormal, points_.get());
  // 440 samples at 44.1 kHz last 9.977 ms: each frame counts 9.
  const AudioFrame frame = SilentFrame(44100, 1, 440, 0);
  // Four frames show 0, 9, 18 and 27, because each 9.977 ms is added in float and truncated before
  // the next.
  for (int i = 0; i < 4; ++i)
    recorder.RecordProcess(frame, Settings(0, 0, 0), DspCommandRecorder::kPlayout, "");
  std::vector<std::string> frame_lines;
  for (const std::string& line : Lines()) {
    if (line.rfind("ProcessPlayoutData", 0) == 0)
      frame_lines.push_back(line);
  }
  EXPECT_THAT(frame_lines, ElementsAre("ProcessPlayoutData\t44100\t1\t880\t0\t0",
                                       "ProcessPlayoutData\t44100\t1\t880\t9\t0",
                                       "ProcessPlayoutData\t44100\t1\t880\t18\t0",
                                       "ProcessPlayoutData\t44100\t1\t880\t27\t0"));
}

TEST_F(DspCommandRecorderTest, TheLoopbackModeWritesItsOwnFile) {
  DspCommandRecorder recorder(DspCommandRecorder::kLoopback, points_.get());
  // Loopback mode writes to its own point and file.
  recorder.Reset();
  EXPECT_THAT(Lines("audio_dsp_command_loopback", "loopback_dsp_command.txt"),
              ElementsAre("ResetDsp"));
  // The normal file receives nothing in loopback mode.
  EXPECT_THAT(Lines(), ElementsAre());
}

TEST_F(DspCommandRecorderTest, ThePublishedInspectorGetsTheSameLines) {
  const base::FilePath sampling = dump_root().Append("sampling");
  ASSERT_TRUE(base::CreateDirectory(sampling));
  // The inspector is created over the sampling directory with a fixed time source.
  Audio3ASamplingInspector::Publish(
      Audio3ASamplingInspector::Create(sampling, [] { return int64_t{5000000}; }));
  DspCommandRecorder recorder(DspCommandRecorder::kNormal, points_.get());
  // Written while published, so the line goes to both the dump and the inspector.
  recorder.Reset();
  Drain();
  // Publishing null withdraws the inspector.
  Audio3ASamplingInspector::Publish(nullptr);
  recorder.Reset();  // withdrawn: the dump only
  Drain();
  std::string sampled;
  ASSERT_TRUE(base::ReadFileToString(sampling.Append("a_3a_s_5000.dat"), &sampled));
  // Only the first ResetDsp, with its stamp, reached the sampled file, while the dump file holds
  // both.
  EXPECT_EQ(sampled, "[03-04/05:06:07.089]\tResetDsp\n");
  EXPECT_THAT(Lines(), ElementsAre("ResetDsp", "ResetDsp"));
}

}  // namespace
}  // namespace tamrel::audio
