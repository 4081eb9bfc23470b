/*
 * Checks SpeakerRecording against a file in a fresh temporary folder. After a first stereo block,
 * every header field and the rounded, clamped samples must match exactly. Blocks with another
 * channel count or rate must be skipped, while a matching block extends both sizes. No file may
 * appear for an empty block, and nothing may be created for a path inside a missing folder.
 */
#include "platform/audio_hw_sim/speaker_recording.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"

namespace audio_hw_sim {
namespace {

// Reads an unsigned little-endian field of `width` bytes at `at`, starting from the most
// significant byte so that each shift makes room for the next; the bytes 0x2c 0x00 give 44.
uint32_t Le(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

class SimSpeakerRecordingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::CreateNewTempDirectory("speaker_recording_", &dir_)); }
  void TearDown() override { base::DeletePathRecursively(dir_); }

  std::string Path() const { return dir_.Append("played.wav").value(); }
  std::string Read() const {
    std::string bytes;
    // EXPECT rather than ASSERT, so a missing file fails the test but still returns an empty
    // string, which the following size assertions then reject.
    EXPECT_TRUE(base::ReadFileToString(base::FilePath(Path()), &bytes));
    return bytes;
  }

  base::FilePath dir_;
};

// Every block's samples follow the first format's header, whose sizes are
// whole after each block; a block of another format is left out.
TEST_F(SimSpeakerRecordingTest, WritesAWholeWavAfterEveryBlock) {
  SpeakerRecording recording(Path());
  recording.Append({0.5f, -0.5f, 1.5f, -1.5f}, 2, 48000);
  std::string bytes = Read();
  ASSERT_EQ(bytes.size(), 44u + 8u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(Le(bytes, 4, 4), 36u + 8u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le(bytes, 20, 2), 1u);  // PCM
  EXPECT_EQ(Le(bytes, 22, 2), 2u);
  EXPECT_EQ(Le(bytes, 24, 4), 48000u);
  // The byte rate is 48000 frames times 2 channels times 2 bytes per sample.
  EXPECT_EQ(Le(bytes, 28, 4), 48000u * 4);
  EXPECT_EQ(Le(bytes, 34, 2), 16u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Le(bytes, 40, 4), 8u);
  // Rounded, and clamped to full scale.
  const std::vector<int16_t> expected = {16384, -16384, 32767, -32767};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(static_cast<int16_t>(Le(bytes, 44 + 2 * i, 2)), expected[i]) << i;

  recording.Append({0.25f, 0.25f, 0.25f}, 1, 48000);  // another channel count
  recording.Append({0.25f, 0.25f}, 2, 44100);         // another rate
  recording.Append({0.0f, 0.0f}, 2, 48000);
  bytes = Read();
  // Only the last block was added: the 8 data bytes from before plus two 2-byte samples.
  ASSERT_EQ(bytes.size(), 44u + 12u);
  EXPECT_EQ(Le(bytes, 4, 4), 36u + 12u);
  EXPECT_EQ(Le(bytes, 40, 4), 12u);
  // Reads the last block's two zero samples together as one 4-byte field.
  EXPECT_EQ(Le(bytes, 52, 4), 0u);
}

TEST_F(SimSpeakerRecordingTest, MakesNoFileBeforeABlockNorInAMissingFolder) {
  {
    SpeakerRecording recording(Path());
    recording.Append({}, 2, 48000);
  }
  EXPECT_FALSE(base::PathExists(base::FilePath(Path())));
  // The folder "absent" is never created, so every open fails; the check afterwards shows Append
  // does not make the missing folder either.
  SpeakerRecording missing(dir_.Append("absent").Append("played.wav").value());
  missing.Append({0.5f, 0.5f}, 2, 48000);
  missing.Append({0.5f, 0.5f}, 2, 48000);
  EXPECT_FALSE(base::PathExists(dir_.Append("absent")));
}

}  // namespace
}  // namespace audio_hw_sim
