/*
 * Drives the ring queue with 48 kHz stereo frames from RingFrame and checks re-chunking,
 * timestamps, peak levels, the byte limit, Clear and the ring's growth and shrinking. The counting
 * samples show where each popped block started. The peak of 1234 tells a handed-out frame from an
 * assembled one, which gets -1.
 */
#include "audio/engine2/audio_frame_ring_queue.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

// A 48 kHz stereo frame of `bytes` bytes whose sample i holds first + i.
AudioFrame RingFrame(size_t bytes, uint32_t timestamp, int16_t first = 0) {
  AudioFrame frame(bytes, 48000, 2);
  // Resize after construction sets the size to the full byte count, so the frame holds bytes / 2
  // samples.
  frame.Resize(bytes);
  auto* samples = reinterpret_cast<int16_t*>(frame.data());
  for (size_t i = 0; i < bytes / 2; ++i)
    samples[i] = static_cast<int16_t>(first + static_cast<int16_t>(i));
  frame.SetTimestamp(timestamp);
  frame.SetPeakLevel(1234);
  return frame;
}

TEST(AudioFrameRingQueueTest, RechunksAndStampsByConsumedTime) {
  AudioFrameRingQueue queue;
  // Each 3840-byte frame is 960 stereo instants, 20 ms, and the second frame continues the first's
  // 1920 samples.
  EXPECT_EQ(queue.Push(RingFrame(3840, 1000, 0)), 3840);
  EXPECT_EQ(queue.Push(RingFrame(3840, 1020, 1920)), 3840);
  EXPECT_FLOAT_EQ(queue.total_duration_ms(), 40.0f);
  struct Step {
    int32_t bytes;
    uint32_t timestamp;
    int peak;
    int16_t first_sample;
  };
  // Two halves of the first frame, then the untouched second one itself.
  const Step kSteps[] = {{1920, 1000, -1, 0}, {1920, 1010, -1, 960}, {3840, 1020, 1234, 1920}};
  for (const Step& step : kSteps) {
    auto frame = queue.Pop(step.bytes);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), static_cast<size_t>(step.bytes));
    EXPECT_EQ(frame->timestamp(), step.timestamp);
    EXPECT_EQ(frame->peak_level(), step.peak);
    EXPECT_EQ(frame->sample_rate(), 48000);
    EXPECT_EQ(frame->channels(), 2);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(frame->data())[0], step.first_sample);
  }
  EXPECT_EQ(queue.total_bytes(), 0);
  EXPECT_FLOAT_EQ(queue.total_duration_ms(), 0.0f);
  EXPECT_EQ(queue.Pop(2), nullptr);
}

TEST(AudioFrameRingQueueTest, AssemblesAcrossFramesInOrder) {
  AudioFrameRingQueue queue;
  // Three 500-sample frames counting 0 to 1499 without a gap.
  queue.Push(RingFrame(1000, 0, 0));
  queue.Push(RingFrame(1000, 0, 500));
  queue.Push(RingFrame(1000, 0, 1000));
  // 300 bytes take 150 samples, so the next block starts at 150. 2400 bytes then take 700 + 1000 +
  // 700 bytes, leaving 300.
  auto first = queue.Pop(300);
  auto middle = queue.Pop(2400);  // the rest of the first, all of the second, part of the third
  ASSERT_NE(middle, nullptr);
  const auto* samples = reinterpret_cast<const int16_t*>(middle->data());
  for (int i = 0; i < 1200; ++i)
    ASSERT_EQ(samples[i], 150 + i) << i;
  EXPECT_EQ(queue.total_bytes(), 300);
  EXPECT_EQ(queue.Pop(301), nullptr);  // more than queued
  EXPECT_EQ(queue.Pop(0), nullptr);
  EXPECT_NE(queue.Pop(300), nullptr);
}

TEST(AudioFrameRingQueueTest, HandsOutTheUntouchedFrontFrameItself) {
  AudioFrameRingQueue queue;
  AudioFrame frame = RingFrame(3840, 500);
  frame.SetExtraData(reinterpret_cast<const uint8_t*>("side"), 4);
  queue.Push(frame);
  auto out = queue.Pop(3840);
  ASSERT_NE(out, nullptr);
  // The queued copy: it shares the extra data an assembled frame would lack.
  EXPECT_EQ(out->extra_data().data(), frame.extra_data().data());
  EXPECT_EQ(out->peak_level(), 1234);
}

TEST(AudioFrameRingQueueTest, RefusesFramesPastTenSecondsOrWithoutFormat) {
  AudioFrameRingQueue queue;
  // 499 frames of 3840 bytes come to 1916160, and the 500th reaches the limit exactly; after that
  // even 2 bytes are refused.
  for (int i = 0; i < 499; ++i)
    ASSERT_EQ(queue.Push(RingFrame(3840, 0)), 3840);
  EXPECT_EQ(queue.Push(RingFrame(3840, 0)), 3840);  // exactly 1920000
  EXPECT_EQ(queue.total_bytes(), AudioFrameRingQueue::kMaxTotalBytes);
  EXPECT_EQ(queue.Push(RingFrame(3840, 0)), 0);
  EXPECT_EQ(queue.Push(RingFrame(2, 0)), 0);

  AudioFrameRingQueue other;
  EXPECT_EQ(other.Push(AudioFrame(0, 48000, 2)), 0);  // no data
  AudioFrame no_rate = RingFrame(40, 0);
  no_rate.SetSampleRate(0);
  EXPECT_EQ(other.Push(no_rate), 0);
  AudioFrame no_channels = RingFrame(40, 0);
  no_channels.SetChannels(0);
  EXPECT_EQ(other.Push(no_channels), 0);
  EXPECT_EQ(other.total_bytes(), 0);
}

TEST(AudioFrameRingQueueTest, TimestampsNeverStepBackALittle) {
  struct Case {
    uint32_t last;
    uint32_t next;
    uint32_t handed_out;
  };
  const Case kCases[] = {
      {5000, 5000, 5001},  // equal
      {5000, 4901, 5001},  // 99 behind
      {5000, 4900, 4900},  // 100 behind: a real jump back
      {5000, 5020, 5020},
  };
  // A fresh queue per case starts with last timestamp 0, so its first pop is handed out with its
  // own stamp.
  for (const Case& c : kCases) {
    AudioFrameRingQueue queue;
    queue.Push(RingFrame(3840, c.last));
    queue.Push(RingFrame(3840, c.next));
    ASSERT_EQ(queue.Pop(3840)->timestamp(), c.last);
    EXPECT_EQ(queue.Pop(3840)->timestamp(), c.handed_out) << c.last << " " << c.next;
  }
}

TEST(AudioFrameRingQueueTest, ClearKeepsTheFormatAndLastTimestamp) {
  AudioFrameRingQueue queue;
  queue.Push(RingFrame(3840, 700));
  // This pop sets the last timestamp to 700, and Clear drops the frame stamped 800 without
  // changing that timestamp.
  ASSERT_NE(queue.Pop(3840), nullptr);
  queue.Push(RingFrame(3840, 800));
  queue.Clear();
  EXPECT_EQ(queue.total_bytes(), 0);
  EXPECT_FLOAT_EQ(queue.total_duration_ms(), 0.0f);
  EXPECT_EQ(queue.ring_capacity(), 0u);
  EXPECT_EQ(queue.sample_rate(), 48000);
  EXPECT_EQ(queue.channels(), 2);
  EXPECT_EQ(queue.Pop(2), nullptr);
  queue.Push(RingFrame(3840, 650));
  EXPECT_EQ(queue.Pop(3840)->timestamp(), 701u);  // 50 behind 700
}

TEST(AudioFrameRingQueueTest, RingGivesMemoryBackWhenMostlyEmpty) {
  AudioFrameRingQueue queue;
  // 100 frames grow the ring through 8, 16, 32 and 64 to 128. Popping 97 halves it when 32, 16, 8
  // and 4 frames remain, ending at capacity 8 with 3 frames.
  for (int i = 0; i < 100; ++i)
    queue.Push(RingFrame(40, 0));
  EXPECT_GE(queue.ring_capacity(), 100u);
  for (int i = 0; i < 97; ++i)
    ASSERT_NE(queue.Pop(40), nullptr);
  EXPECT_LE(queue.ring_capacity(), 16u);
  // Hovering at one size does not resize on every frame.
  const size_t capacity = queue.ring_capacity();
  // Between 3 and 4 frames at capacity 8, the ring neither fills nor shrinks below the minimum.
  for (int i = 0; i < 50; ++i) {
    queue.Push(RingFrame(40, 0));
    ASSERT_NE(queue.Pop(40), nullptr);
    ASSERT_EQ(queue.ring_capacity(), capacity);
  }
}

}  // namespace
}  // namespace tamrel::audio
