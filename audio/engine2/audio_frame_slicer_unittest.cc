/*
 * Tests the frame slicer at 20 ms frames. At 48 kHz stereo 16-bit, one frame is 48000 × 0.02 × 2
 * channels × 2 bytes = 3840 bytes. The tests cover how pushes of any size become whole frames
 * while the tail waits as a partial frame, given timestamps and timestamps read from the fixture's
 * clock, metadata weighting and mute across a cut, a format change, and extra data. The helpers
 * build ramp data and input frames, and drain the slicer.
 */
#include "audio/engine2/audio_frame_slicer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "testing/audio/audio_engine_test.h"

namespace tamrel::audio {
namespace {

// Each byte is one more than the last and wraps past 255, so a misplaced or reordered run of bytes
// shows up in a memcmp.
std::vector<uint8_t> Ramp(size_t bytes, uint8_t first = 1) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i)
    data[i] = static_cast<uint8_t>(first + i);
  return data;
}

// The input frame is reserved empty, then filled with a ramp starting at 1 and stamped with
// `timestamp`.
std::shared_ptr<AudioFrame> SlicerInput(size_t bytes, int rate, int channels, uint32_t timestamp) {
  auto frame = std::make_shared<AudioFrame>(0, rate, channels);
  const std::vector<uint8_t> data = Ramp(bytes);
  frame->SetData(data.data(), data.size());
  frame->SetTimestamp(timestamp);
  return frame;
}

// Pops until the slicer returns null, so the result holds every complete frame that was queued and
// only the partial frame stays behind.
std::vector<std::shared_ptr<AudioFrame>> PopAll(AudioFrameSlicer& slicer) {
  std::vector<std::shared_ptr<AudioFrame>> frames;
  while (auto frame = slicer.Pop())
    frames.push_back(frame);
  return frames;
}

// Generated timestamps read the presentation clock, which the fixture's
// virtual clock moves.
class AudioFrameSlicerTest : public tamrel::test::AudioEngineTest {
 protected:
  // Each test gets a new fixture and so a new slicer with 20 ms frames.
  std::shared_ptr<AudioFrameSlicer> slicer_ = AudioFrameSlicer::Create(20);
};

TEST_F(AudioFrameSlicerTest, CutsWholeFramesAndKeepsTheTail) {
  struct Case {
    const char* name;
    std::vector<size_t> pushes;  // bytes, all at 48 kHz stereo
    std::vector<uint32_t> timestamps;
    size_t frames;
    std::vector<uint32_t> frame_timestamps;
    int32_t queued_ms_before_pop;
  };
  // Traces of the rows: 11520 bytes are 3 × 3840, and all three frames carry the one push's
  // timestamp. 9600 bytes give two frames and a 1920-byte tail of 10 ms, hence 50 ms queued. In
  // "two halves", the frame completed by the second push carries that push's timestamp, 110.
  const Case kCases[] = {
      {"one frame", {3840}, {7}, 1, {7}, 20},
      {"three at once", {11520}, {5000}, 3, {5000, 5000, 5000}, 60},
      {"two halves", {1920, 1920}, {100, 110}, 1, {110}, 20},
      {"two frames and a half", {9600}, {40}, 2, {40, 40}, 50},
      {"nothing", {0}, {9}, 0, {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clear drops the previous row's tail, such as the 10 ms left by "two frames and a half", so
    // it cannot join the next row's bytes.
    slicer_->Clear();
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      const std::vector<uint8_t> data = Ramp(c.pushes[i]);
      slicer_->Push(data.data(), static_cast<int32_t>(data.size()), 48000, 2, c.timestamps[i]);
      // Between the halves, 1920 bytes make 10 ms of partial frame and nothing to pop.
      if (c.name == std::string("two halves") && i == 0) {
        EXPECT_EQ(slicer_->GetQueuedMs(), 10);
        EXPECT_EQ(slicer_->Pop(), nullptr);
      }
    }
    EXPECT_EQ(slicer_->GetQueuedMs(), c.queued_ms_before_pop);
    const auto frames = PopAll(*slicer_);
    ASSERT_EQ(frames.size(), c.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i]->size(), 3840u);
      EXPECT_EQ(frames[i]->sample_rate(), 48000);
      EXPECT_EQ(frames[i]->channels(), 2);
      EXPECT_EQ(frames[i]->format(), kAudioFormatPcm16);
      EXPECT_EQ(frames[i]->timestamp(), c.frame_timestamps[i]);
    }
  }
  // Once every row is drained, nothing stays queued.
  EXPECT_EQ(slicer_->Pop(), nullptr);
}

TEST_F(AudioFrameSlicerTest, BytesCrossTheCutInOrder) {
  const std::vector<uint8_t> data = Ramp(10000, 3);
  // Uneven blocks: 1000, 3000, 6000 bytes.
  slicer_->Push(data.data(), 1000, 48000, 2, 1);
  // The first frame takes all 1000 bytes of the first push and 2840 of this one. The second frame
  // takes this push's last 160 bytes and the first 3520 of the next.
  slicer_->Push(data.data() + 1000, 3000, 48000, 2, 2);
  slicer_->Push(data.data() + 4000, 6000, 48000, 2, 3);
  const auto frames = PopAll(*slicer_);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(std::memcmp(frames[0]->data(), data.data(), 3840), 0);
  EXPECT_EQ(std::memcmp(frames[1]->data(), data.data() + 3840, 3840), 0);
  EXPECT_EQ(slicer_->GetQueuedMs(), 12);  // 2320 bytes left: 12.08 ms
}

TEST_F(AudioFrameSlicerTest, MetadataIsWeightedByDurationAndMuteWins) {
  auto first = SlicerInput(1920, 48000, 2, 0);
  first->SetPeakLevel(1000);
  first->SetVoiceProbability(0.2f);
  auto second = SlicerInput(1920, 48000, 2, 0);
  second->SetPeakLevel(3000);
  second->SetVoiceProbability(1.0f);
  slicer_->Push(first);
  slicer_->Push(second);
  auto frame = slicer_->Pop();
  ASSERT_NE(frame, nullptr);
  // The two 10 ms halves weigh equally: peak (1000 + 3000) / 2 = 2000, and voice probability (0.2
  // + 1.0) / 2 = 0.6.
  EXPECT_EQ(frame->peak_level(), 2000);
  EXPECT_FLOAT_EQ(frame->GetVoiceProbability(nullptr), 0.6f);
  EXPECT_FALSE(frame->IsMuted());

  auto muted = SlicerInput(1920, 48000, 2, 0);
  muted->Mute();
  slicer_->Push(muted);
  slicer_->Push(SlicerInput(1920, 48000, 2, 0));
  frame = slicer_->Pop();
  ASSERT_NE(frame, nullptr);
  // The whole frame is zeroed, including the unmuted second half, whose ramp bytes were non-zero.
  EXPECT_TRUE(frame->IsMuted());
  EXPECT_EQ(std::vector<uint8_t>(frame->data(), frame->data() + 3840),
            std::vector<uint8_t>(3840, 0));
}

TEST_F(AudioFrameSlicerTest, AnotherFormatDropsThePartialFrame) {
  slicer_->Push(SlicerInput(1920, 48000, 2, 1));
  EXPECT_EQ(slicer_->GetQueuedMs(), 10);
  // At 16 kHz mono a 20 ms frame is 16000 × 0.02 × 2 = 640 bytes. The 10 ms partial at 48 kHz is
  // dropped, and this 320-byte push becomes a new 10 ms partial, so the queued time still reads
  // 10.
  slicer_->Push(SlicerInput(320, 16000, 1, 2));  // L = 640 now
  EXPECT_EQ(slicer_->GetQueuedMs(), 10);
  slicer_->Push(SlicerInput(320, 16000, 1, 3));
  const auto frames = PopAll(*slicer_);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->size(), 640u);
  EXPECT_EQ(frames[0]->sample_rate(), 16000);
  // The frame completed by the third push carries that push's timestamp.
  EXPECT_EQ(frames[0]->timestamp(), 3u);
  EXPECT_EQ(slicer_->GetQueuedMs(), 0);
}

TEST_F(AudioFrameSlicerTest, UnstampedBlocksGetClockTimestamps20MsApart) {
  const std::vector<uint8_t> data = Ramp(1920);
  // With timestamp 0, every push asks for a generated timestamp.
  const uint32_t start = NowPts();
  std::vector<uint32_t> stamps;
  for (int block = 0; block < 10; ++block) {
    slicer_->Push(data.data(), 1920, 48000, 2, 0);  // 10 ms blocks
    AdvanceMs(10);
    for (const auto& frame : PopAll(*slicer_))
      stamps.push_back(frame->timestamp());
  }
  ASSERT_EQ(stamps.size(), 5u);
  // Frame i is completed by push 2i + 1, which runs after 2i + 1 advances of 10 ms. That gives
  // start + 10 × (2i + 1) = start + 10 + 20i.
  for (size_t i = 0; i < stamps.size(); ++i)
    EXPECT_EQ(stamps[i], start + 10 + 20 * i) << i;
}

TEST_F(AudioFrameSlicerTest, AWholeFramePushCarriesItsExtraDataIntoEveryFrame) {
  // 7780 bytes make two whole 3840-byte frames and a 100-byte partial.
  auto input = SlicerInput(3840 * 2 + 100, 48000, 2, 9);
  input->SetExtraData(reinterpret_cast<const uint8_t*>("side"), 4);
  input->SetMusicDetectResult(kMusic);
  slicer_->Push(input);
  EXPECT_EQ(input->extra_data_size(), 0u);  // moved into the slicer
  const auto frames = PopAll(*slicer_);
  ASSERT_EQ(frames.size(), 2u);
  // Both frames, not only the first, get the four bytes of extra data and the music result.
  for (const auto& frame : frames) {
    ASSERT_EQ(frame->extra_data_size(), 4u);
    EXPECT_EQ(std::memcmp(frame->extra_data().data(), "side", 4), 0);
    EXPECT_EQ(frame->music_detect_result(), kMusic);
  }
  // Clear also drops the 100-byte partial, so no time stays queued.
  slicer_->Clear();
  EXPECT_EQ(slicer_->GetQueuedMs(), 0);
  EXPECT_EQ(slicer_->Pop(), nullptr);
}

}  // namespace
}  // namespace tamrel::audio
