/*
 * Checks the key tables against the header: the sizes 52, 8 and 11, chosen entries reached by raw
 * index and by enumerator, and that each getter returns the same object on every call.
 */
#include "audio/engine2/audio_config_keys.h"

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

TEST(AudioConfigKeysTest, TablesHoldTheirKeysAtTheirIndices) {
  const auto& common = AudioConfigKeys::GetCommonKeys();
  const auto& desktop = AudioConfigKeys::GetDesktopKeys();
  const auto& apple = AudioConfigKeys::GetAppleKeys();
  // ASSERT rather than EXPECT, so a short table stops the test before the loop below indexes past
  // its end.
  ASSERT_EQ(common.size(), 52u);
  ASSERT_EQ(desktop.size(), 8u);
  ASSERT_EQ(apple.size(), 11u);
  struct Case {
    const std::vector<std::string>* table;
    size_t index;
    const char* key;
  };
  // Some entries are named twice, once by enumerator and once by number (25, and 10 in the Apple
  // table), so an enumerator whose value drifts fails against the fixed string.
  const Case kCases[] = {
      {&common, 0, "Tamrel.Audio.common.force.sample.rate"},
      {&common, AudioConfigKeys::kVolumeAdjusterStrategy,
       "Tamrel.Audio.common.volume.adjuster.strategy"},
      {&common, 25, "Tamrel.Audio.common.volume.adjuster.strategy"},
      {&common, 35, "Tamrel.engine.music.detect.interval"},
      {&common, 40, "Tamrel.audio.disable.3a.optimization.for.sound.card"},
      {&common, AudioConfigKeys::kTimestampCorrectionThresholdMs,
       "Tamrel.Audio.common.timestamp.correction.threshold.ms"},
      {&common, 51, "Tamrel.Audio.common.disable.read.playout.data.async"},
      {&desktop, AudioConfigKeys::kDisableHdmiAudioDevice,
       "Tamrel.Audio.common.disable.hdmi.audio.device"},
      {&desktop, 7, "Tamrel.Audio.windows.bluetooth.query.timeout.ms"},
      {&apple, 6, "Tamrel.Audio.mac.disable.audio.device.io.recorder.for.mac.loopback"},
      {&apple, AudioConfigKeys::kDisableScreenCaptureKitForLoopback,
       "Tamrel.Audio.mac.disable.screen.capture.kit.for.mac.loopback"},
      {&apple, 10, "Tamrel.Audio.mac.disable.screen.capture.kit.for.mac.loopback"},
  };
  // Streams the index on failure, so the report shows which row went wrong.
  for (const Case& c : kCases)
    EXPECT_EQ((*c.table)[c.index], c.key) << c.index;
}

// Comparing addresses shows that the static is built once, not a fresh vector per call.
TEST(AudioConfigKeysTest, EachTableIsBuiltOnce) {
  EXPECT_EQ(&AudioConfigKeys::GetCommonKeys(), &AudioConfigKeys::GetCommonKeys());
  EXPECT_EQ(&AudioConfigKeys::GetDesktopKeys(), &AudioConfigKeys::GetDesktopKeys());
  EXPECT_EQ(&AudioConfigKeys::GetAppleKeys(), &AudioConfigKeys::GetAppleKeys());
}

}  // namespace
}  // namespace tamrel::audio
