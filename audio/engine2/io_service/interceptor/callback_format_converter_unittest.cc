#include "audio/engine2/io_service/interceptor/callback_format_converter.h"

#include <vector>

#include <gtest/gtest.h>

#include "testing/audio/audio_test_frames.h"

namespace tamrel::audio {
namespace {

// `samples` per channel of a constant, at `rate` with `channels`.
AudioFrame ConstantBlock(int rate, int channels, int samples, int16_t value = 100) {
  return tamrel::test::PcmFrame(
      std::vector<int16_t>(static_cast<size_t>(samples * channels), value), rate, channels);
}

TEST(CallbackFormatConverterTest, ChunksConvertIntoWholeSamples) {
  struct Case {
    int in_rate;
    int in_samples;
    int target_rate;
    int expected_chunk;
  };
  const Case kCases[] = {
      {44100, 441, 16000, 441},  // gcd 100: steps of 441
      {44100, 512, 16000, 882},
      {48000, 480, 16000, 480},  // gcd 16000: steps of 3
      {48000, 512, 16000, 513},
      {44100, 512, 48000, 588},  // gcd 300: steps of 147
      {16000, 100, 16000, 100},  // no rate conversion: no rounding
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.in_rate << "/" << c.in_samples << " -> " << c.target_rate);
    CallbackFormatConverter converter({c.target_rate, 1, 160});
    converter.Push(ConstantBlock(c.in_rate, 1, c.in_samples));
    EXPECT_EQ(converter.chunk_samples(), c.expected_chunk);
  }
}

TEST(CallbackFormatConverterTest, QueuesInputUntilAWholeChunkAndGivesExactBlocks) {
  // 512-sample frames at 44.1 kHz convert in 882-sample chunks, each exactly
  // 320 samples (two blocks) at 16 kHz.
  CallbackFormatConverter converter({16000, 1, 160});
  int pushed = 0;
  int popped = 0;
  for (int frame = 0; frame < 12; ++frame) {
    converter.Push(ConstantBlock(44100, 2, 512));
    pushed += 512;
    EXPECT_EQ(converter.AvailableFrames() + popped, 2 * (pushed / 882)) << "frame " << frame;
    if (auto block = converter.Pop()) {
      ++popped;
      EXPECT_EQ(block->size(), 320u);
      EXPECT_EQ(block->sample_rate(), 16000);
      EXPECT_EQ(block->channels(), 1);
    }
  }
}

TEST(CallbackFormatConverterTest, NewInputFormatDropsThePartialChunk) {
  CallbackFormatConverter converter({16000, 1, 160});
  converter.Push(ConstantBlock(44100, 1, 512));  // waits for 882
  EXPECT_EQ(converter.AvailableFrames(), 0);
  // The same format as the target passes straight through, without the
  // stale 44.1 kHz samples.
  converter.Push(ConstantBlock(16000, 1, 160, 7));
  ASSERT_EQ(converter.AvailableFrames(), 1);
  EXPECT_EQ(tamrel::test::PcmSamples(*converter.Pop()), std::vector<int16_t>(160, 7));
  EXPECT_EQ(converter.Pop(), nullptr);
}

TEST(CallbackFormatConverterTest, IgnoresFramesOtherThanPcmWithData) {
  CallbackFormatConverter converter({16000, 1, 160});
  AudioFrame opus = ConstantBlock(16000, 1, 160);
  opus.SetFormat(kAudioFormatOpus);
  converter.Push(opus);
  converter.Push(AudioFrame(0, 16000, 1));
  EXPECT_EQ(converter.AvailableFrames(), 0);
  EXPECT_EQ(converter.chunk_samples(), 0);
}

}  // namespace
}  // namespace tamrel::audio
