#include "audio/engine2/bgm_service/pcm_ring_frames.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

constexpr int64_t kFileMs = 100;

// A whole 100 ms file in the ring, each byte its position modulo 251.
void LoadFile(PcmRingBuffer& ring) {
  SharedBuffer file(static_cast<size_t>(kFileMs * kPcmBytesPerMs));
  for (size_t i = 0; i < file.size(); ++i)
    file.MutableData()[i] = static_cast<uint8_t>(i % 251);
  ASSERT_TRUE(ring.SetBuffer(file));
}

TEST(PcmRingFramesTest, TheLastShortFrameIsPaddedWithSilence) {
  PcmRingBuffer ring;
  LoadFile(ring);
  ASSERT_EQ(ring.Seek((kFileMs - 25) * kPcmBytesPerMs), 0);

  EXPECT_EQ(ReadPcmFrameForward(ring, 40, /*at_resource_end=*/false), nullptr);
  const auto frame = ReadPcmFrameForward(ring, 40, /*at_resource_end=*/true);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->size(), static_cast<size_t>(40 * kPcmBytesPerMs));
  const size_t left = 25 * kPcmBytesPerMs;
  const size_t start = (kFileMs - 25) * kPcmBytesPerMs;
  for (size_t i = 0; i < left; ++i)
    ASSERT_EQ(frame->data()[i], static_cast<uint8_t>((start + i) % 251)) << i;
  EXPECT_TRUE(std::all_of(frame->data() + left, frame->data() + frame->size(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ReadPcmFrameForward(ring, 40, /*at_resource_end=*/true), nullptr);
}

// A control thread seeking back to the start while the data thread reads
// the file's tail: the tail read must never write past its frame.
TEST(PcmRingFramesTest, ASeekDuringTheTailReadStaysInsideTheFrame) {
  PcmRingBuffer ring;
  LoadFile(ring);
  std::atomic<bool> stop{false};
  std::thread control([&] {
    while (!stop.load()) {
      ring.Seek((kFileMs - 5) * kPcmBytesPerMs);
      ring.Seek(0);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const auto frame = ReadPcmFrameForward(ring, 20, /*at_resource_end=*/true);
    if (frame) {
      ASSERT_EQ(frame->size(), static_cast<size_t>(20 * kPcmBytesPerMs));
    }
  }
  stop.store(true);
  control.join();
}

}  // namespace
}  // namespace tamrel::audio
