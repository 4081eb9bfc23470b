/*
 * Checks the target format rule for six capture formats. For each one it also checks that
 * Normalize turns a 20 ms PCM frame into the target rate, channel count and byte size, keeps the
 * timestamp, and leaves every sample as it was when no conversion is needed.
 */
#include "audio/engine2/io_service/preprocessor/capture_format_normalizer.h"

#include <vector>

#include <gtest/gtest.h>

#include "testing/audio/audio_test_frames.h"

namespace tamrel::audio {
namespace {

TEST(CaptureFormatNormalizerTest, BringsCaptureToSixteenOrFortyEightKilohertzAndTwoChannels) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    int target_rate;
    int target_channels;
  };
  const Case kCases[] = {
      {"44.1 kHz stereo", 44100, 2, 48000, 2}, {"8 kHz mono", 8000, 1, 16000, 1},
      {"four channels", 16000, 4, 16000, 2},   {"16 kHz mono", 16000, 1, 16000, 1},
      {"48 kHz stereo", 48000, 2, 48000, 2},   {"32 kHz mono", 32000, 1, 48000, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const AudioFormat target = CaptureFormatNormalizer::TargetFormat(c.rate, c.channels);
    EXPECT_EQ(target.sample_rate, c.target_rate);
    EXPECT_EQ(target.channels, c.target_channels);

    CaptureFormatNormalizer normalizer;
    // At 44.1 kHz this is 882 instants, which is 1764 samples in stereo.
    const int instants = c.rate / 50;  // 20 ms
    std::vector<int16_t> samples(static_cast<size_t>(instants * c.channels));
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    AudioFrame frame = tamrel::test::PcmFrame(samples, c.rate, c.channels, 1234);
    normalizer.Normalize(&frame);
    EXPECT_EQ(frame.sample_rate(), c.target_rate);
    EXPECT_EQ(frame.channels(), c.target_channels);
    // This is the byte size of 20 ms of 16-bit samples at the target format: 44.1 kHz stereo
    // expects 960 * 2 * 2 = 3840, and four channels at 16 kHz expect 320 * 2 * 2 = 1280.
    EXPECT_EQ(frame.size(), static_cast<size_t>(c.target_rate / 50 * c.target_channels * 2));
    EXPECT_EQ(frame.timestamp(), 1234u);
    // Only frames already in the target format are compared sample by sample; converted frames are
    // checked by format and size alone.
    if (c.rate == c.target_rate && c.channels == c.target_channels) {
      EXPECT_EQ(tamrel::test::PcmSamples(frame), samples);
    }
  }
}

}  // namespace
}  // namespace tamrel::audio
