/*
 * Tests the capture cache buffer. Capture frames are queued through the internals hook, and the
 * counters are read back the same way. The cases cover pop order, the overflow count, the
 * announcement and the clean at the 101st overflow.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_capture_cache_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_internals.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

constexpr char kAnnouncement[] = "use cache buffer to queue dsp feeding.";
constexpr char kOverflowLine[] =
    "clean buffer because capture frame is too much than processed frame";

// Each frame gets its own timestamp, which tells frames apart when pop order is checked.
std::unique_ptr<audio::AudioFrame> CacheFrame(uint32_t timestamp) {
  auto frame = std::make_unique<audio::AudioFrame>(1920, 48000, 1);
  frame->SetTimestamp(timestamp);
  return frame;
}

TEST(RuvoCaptureCacheBufferTest, PopsCaptureFramesInOrder) {
  RuvoCaptureCacheBuffer cache;
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(cache.Pop(), nullptr);
  for (uint32_t timestamp : {10u, 20u, 30u})
    RuvoDspInternals::QueueCaptureFrame(cache, CacheFrame(timestamp));
  for (uint32_t timestamp : {10u, 20u, 30u}) {
    ASSERT_FALSE(cache.IsEmpty());
    EXPECT_EQ(cache.Pop()->timestamp(), timestamp);
  }
  EXPECT_TRUE(cache.IsEmpty());
}

// A processed frame counts as an overflow while the capture side leads by
// four frames or more.
TEST(RuvoCaptureCacheBufferTest, CountsOverflowsFromFourQueuedFramesAhead) {
  struct Case {
    int32_t queued;
    int32_t pushed;
    int32_t overflows;
  };
  // For example, with 5 queued and 2 pushed, the first push sees a lead of 4 and counts, the
  // second sees 3; 200 pushes with nothing queued give a negative lead and never count.
  const Case kCases[] = {
      {0, 200, 0}, {4, 1, 0}, {5, 1, 1}, {5, 2, 1}, {10, 10, 6},
  };
  for (const Case& c : kCases) {
    RuvoCaptureCacheBuffer cache;
    for (int32_t i = 0; i < c.queued; ++i)
      RuvoDspInternals::QueueCaptureFrame(cache, CacheFrame(i));
    for (int32_t i = 0; i < c.pushed; ++i)
      cache.PushProcessed(CacheFrame(i));
    const RuvoDspInternals::CacheCounts counts = RuvoDspInternals::Counts(cache);
    EXPECT_EQ(counts.overflow, c.overflows) << c.queued << " queued, " << c.pushed << " pushed";
    EXPECT_EQ(counts.processed, c.pushed);
    // Processed frames are kept, so with no clean the processed queue grows by one per push.
    EXPECT_EQ(counts.processed_frames, static_cast<size_t>(c.pushed));
  }
}

TEST(RuvoCaptureCacheBufferTest, AnnouncesItsFirstUseOnceUntilCleaned) {
  test::ScopedLogSinkCapture capture;
  RuvoCaptureCacheBuffer cache;
  for (int i = 0; i < 3; ++i)
    cache.PushProcessed(CacheFrame(i));
  EXPECT_EQ(test::CountLinesContaining(capture, kAnnouncement), 1u);

  cache.Clean();
  EXPECT_TRUE(capture.HasLineContaining("clean buffer."));
  const RuvoDspInternals::CacheCounts counts = RuvoDspInternals::Counts(cache);
  EXPECT_EQ(counts.processed, 0);
  EXPECT_EQ(counts.processed_frames, 0u);
  // The clean reset the announcement, so the next push logs it once more and the push after that
  // does not.
  cache.PushProcessed(CacheFrame(0));
  cache.PushProcessed(CacheFrame(1));
  EXPECT_EQ(test::CountLinesContaining(capture, kAnnouncement), 2u);
}

TEST(RuvoCaptureCacheBufferTest, DropsBothQueuesAtTheHundredAndFirstOverflow) {
  test::ScopedLogSinkCapture capture;
  RuvoCaptureCacheBuffer cache;
  // With 110 queued, the first 100 pushes see leads from 109 down to 10, so every one counts; the
  // 101st push, at a lead of 9, reaches the limit.
  for (int32_t i = 0; i < 110; ++i)
    RuvoDspInternals::QueueCaptureFrame(cache, CacheFrame(i));
  for (int32_t i = 0; i < 100; ++i)
    cache.PushProcessed(CacheFrame(i));
  RuvoDspInternals::CacheCounts counts = RuvoDspInternals::Counts(cache);
  EXPECT_EQ(counts.overflow, 100);
  EXPECT_EQ(counts.input_frames, 110u);
  EXPECT_EQ(counts.processed_frames, 100u);
  EXPECT_FALSE(capture.HasLineContaining(kOverflowLine));

  cache.PushProcessed(CacheFrame(100));
  EXPECT_EQ(test::CountLinesContaining(capture, kOverflowLine), 1u);
  counts = RuvoDspInternals::Counts(cache);
  EXPECT_EQ(counts.queued, 0);
  EXPECT_EQ(counts.processed, 0);
  EXPECT_EQ(counts.overflow, 0);
  EXPECT_EQ(counts.input_frames, 0u);
  EXPECT_EQ(counts.processed_frames, 0u);
  EXPECT_TRUE(cache.IsEmpty());
  // The clean forgot the announcement, so the same push makes it again.
  EXPECT_EQ(test::CountLinesContaining(capture, kAnnouncement), 2u);
}

}  // namespace
}  // namespace tamrel
