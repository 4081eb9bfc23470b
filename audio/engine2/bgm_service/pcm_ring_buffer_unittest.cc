/*
 * Checks PcmRingBuffer against RingModel, a plain model over an unbounded array. Random operations
 * are run on both, and every result and accessor is compared after each step. Further tests cover
 * argument rejection, a writer and a reader thread streaming a pattern through a 64 KiB ring, and
 * an adopted shared buffer that is copied on the first write.
 */
#include "audio/engine2/bgm_service/pcm_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::audio {
namespace {

// The ring's contract over an unbounded byte array: no wrapping, no storage.
class RingModel {
 public:
  // The same positions as the ring, with the same meaning.
  int64_t capacity = 0, begin = 0, read = 0, write = 0, keep_behind = 0;
  std::vector<uint8_t> bytes;  // by absolute position

  int64_t FreeSpace() const {
    const int64_t free =
        capacity - (write - read) - std::min(std::max<int64_t>(read - begin, 0), keep_behind);
    return std::clamp<int64_t>(free, 0, capacity);
  }
  bool Write(const std::vector<uint8_t>& data) {
    const int64_t length = static_cast<int64_t>(data.size());
    if (length == 0)
      return true;
    if (capacity == 0 || FreeSpace() < length)
      return false;
    if (bytes.size() < static_cast<size_t>(write + length))
      bytes.resize(static_cast<size_t>(write + length));
    std::copy(data.begin(), data.end(), bytes.begin() + write);
    write += length;
    // Same rule as the ring: the held window is never longer than the capacity.
    begin = std::max(begin, write - capacity);
    return true;
  }
  bool Read(int64_t length, std::vector<uint8_t>* out) {
    if (length == 0)
      return true;
    if (write - read < length)
      return false;
    out->assign(bytes.begin() + read, bytes.begin() + read + length);
    read += length;
    return true;
  }
  bool ReadBackward(int64_t length, std::vector<uint8_t>* out) {
    // Reached only for lengths above 0; the test handles the zero case itself.
    if (read - length < begin || write - (read - length) < length)
      return false;
    read -= length;
    out->assign(bytes.begin() + read, bytes.begin() + read + length);
    return true;
  }
  int64_t Seek(int64_t position) {
    position = std::max<int64_t>(position, 0);
    if (position >= begin) {
      read = position;
      return position > write ? position - write : 0;
    }
    const int64_t old = begin;
    begin = write = read = position;
    return position - old;
  }
  void Reset(int64_t position) { begin = write = read = std::max<int64_t>(position, 0); }
  // The model takes the capacity the ring reports, so it does not depend on how much storage the
  // ring reserves for a request.
  void Resize(int64_t request, int64_t actual) {
    if (capacity >= request)
      return;
    capacity = actual;
  }
  void SetKeepBehind(int64_t n) { keep_behind = std::min(std::max<int64_t>(n, 0), capacity); }
};

TEST(PcmRingBufferTest, MatchesAPlainModelOverRandomOperations) {
  // A fixed seed makes every failing step repeat exactly.
  std::mt19937 random(20261214);
  PcmRingBuffer ring;
  RingModel model;
  uint8_t next_byte = 0;
  for (int step = 0; step < 100000; ++step) {
    SCOPED_TRACE(step);
    // Roughly 35% writes, 30% reads, 15% backward reads, 10% seeks, 3% resets, 3% resizes and 4%
    // keep-behind changes.
    const int op = static_cast<int>(random() % 100);
    const int64_t length = static_cast<int64_t>(random() % 24);
    std::vector<uint8_t> got, expected;
    if (op < 35) {
      std::vector<uint8_t> data(static_cast<size_t>(length));
      for (uint8_t& b : data)
        b = next_byte++;
      data.reserve(1);  // never a null pointer, even for 0 bytes
      ASSERT_EQ(ring.Write(data.data(), length), model.Write(data));
    } else if (op < 65) {
      // One spare byte keeps data() non-null even for a zero-length read.
      got.resize(static_cast<size_t>(length) + 1);
      const bool ok = ring.Read(got.data(), length);
      ASSERT_EQ(ok, model.Read(length, &expected));
      got.resize(static_cast<size_t>(length));
      if (ok && length > 0) {
        ASSERT_EQ(got, expected);
      }
    } else if (op < 80) {
      got.resize(static_cast<size_t>(length) + 1);
      const bool ok = ring.ReadBackward(got.data(), length);
      // The ring accepts a zero-length backward read even when the read position is past the
      // written end, where the model's check would fail.
      ASSERT_EQ(ok, length == 0 || model.ReadBackward(length, &expected));
      got.resize(static_cast<size_t>(length));
      if (ok && length > 0) {
        ASSERT_EQ(got, expected);
      }
    } else if (op < 90) {
      // Positions run from -8 to write + 55, covering the clamp at 0, positions before begin, held
      // positions and positions past the written end.
      const int64_t position =
          static_cast<int64_t>(random() % static_cast<uint32_t>(model.write + 64)) - 8;
      ASSERT_EQ(ring.Seek(position), model.Seek(position));
    } else if (op < 93) {
      // Around the write position, and possibly negative so that the clamp is exercised.
      const int64_t position = model.write - 16 + static_cast<int64_t>(random() % 48);
      ring.Reset(position);
      model.Reset(position);
    } else if (op < 96) {
      // Requests up to 95 bytes. Any request not above the current capacity must change nothing.
      const int64_t request = static_cast<int64_t>(random() % 96);
      ring.Resize(request);
      model.Resize(request, ring.capacity());
    } else {
      // Negative values check the clamp to 0; values above the capacity check the upper clamp.
      const int64_t keep = static_cast<int64_t>(random() % 48) - 4;
      ring.SetKeepBehind(keep);
      model.SetKeepBehind(keep);
    }
    ASSERT_EQ(ring.capacity(), model.capacity);
    ASSERT_EQ(ring.begin(), model.begin);
    ASSERT_EQ(ring.read_position(), model.read);
    ASSERT_EQ(ring.write_position(), model.write);
    ASSERT_EQ(ring.free_space(), model.FreeSpace());
    ASSERT_EQ(ring.readable_bytes(), std::max<int64_t>(model.write - model.read, 0));
    ASSERT_EQ(ring.behind_bytes(),
              model.read <= model.write ? std::max<int64_t>(model.read - model.begin, 0) : 0);
  }
}

TEST(PcmRingBufferTest, RejectsBadArgumentsWithoutMoving) {
  PcmRingBuffer ring;
  uint8_t byte = 1;
  // With no storage the capacity is 0, so even one byte is refused.
  EXPECT_FALSE(ring.Write(&byte, 1));  // no storage yet
  ring.Resize(8);
  EXPECT_FALSE(ring.Write(nullptr, 1));
  EXPECT_FALSE(ring.Write(&byte, -1));
  EXPECT_TRUE(ring.Write(&byte, 0));
  EXPECT_FALSE(ring.Read(nullptr, 1));
  EXPECT_FALSE(ring.Read(&byte, -1));
  EXPECT_TRUE(ring.Read(&byte, 0));
  EXPECT_FALSE(ring.ReadBackward(nullptr, 1));
  EXPECT_TRUE(ring.ReadBackward(&byte, 0));
  // None of the rejected or empty calls moved either position.
  EXPECT_EQ(ring.write_position(), 0);
  EXPECT_EQ(ring.read_position(), 0);
}

TEST(PcmRingBufferTest, WriterAndReaderThreadsLoseNothing) {
  constexpr int64_t kTotal = 10'000'000;
  PcmRingBuffer ring;
  ring.Resize(64 * 1024);
  std::thread writer([&] {
    std::vector<uint8_t> chunk;
    int64_t written = 0;
    std::mt19937 random(1);
    while (written < kTotal) {
      // Chunks of 1 to 8000 bytes always fit the 64 KiB ring once it has drained, so the writer's
      // retry loop ends.
      const int64_t length = std::min<int64_t>(1 + random() % 8000, kTotal - written);
      chunk.resize(static_cast<size_t>(length));
      for (int64_t i = 0; i < length; ++i)
        chunk[static_cast<size_t>(i)] = static_cast<uint8_t>((written + i) % 251);
      while (!ring.Write(chunk.data(), length))
        std::this_thread::yield();
      written += length;
    }
  });
  int64_t read = 0;
  int64_t mismatches = 0;
  std::vector<uint8_t> out(3840);
  while (read < kTotal) {
    const int64_t length = std::min<int64_t>(3840, kTotal - read);
    // Fails until a full 3840 bytes are written, then retries.
    if (!ring.Read(out.data(), length)) {
      std::this_thread::yield();
      continue;
    }
    for (int64_t i = 0; i < length; ++i)
      mismatches += out[static_cast<size_t>(i)] != static_cast<uint8_t>((read + i) % 251);
    read += length;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(ring.read_position(), kTotal);
}

TEST(PcmRingBufferTest, AdoptedBufferIsCopiedOnTheFirstWrite) {
  std::vector<uint8_t> original(1000);
  for (size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<uint8_t>(i);
  SharedBuffer shared(original.size(), 4000);
  std::copy(original.begin(), original.end(), shared.MutableData());
  // A second holder of the same buffer, used to check that the ring's writes never reach it.
  const SharedBuffer other_owner = shared;

  PcmRingBuffer ring;
  ASSERT_TRUE(ring.SetBuffer(shared));
  EXPECT_EQ(ring.write_position(), 1000);
  EXPECT_EQ(ring.read_position(), 0);
  std::vector<uint8_t> head(10);
  ASSERT_TRUE(ring.Read(head.data(), 10));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), original.begin()));

  const std::vector<uint8_t> more(500, 0xEE);
  ASSERT_TRUE(ring.Write(more.data(), static_cast<int64_t>(more.size())));
  ASSERT_EQ(other_owner.size(), original.size());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), other_owner.data()));
  const SharedBuffer whole = ring.GetBuffer();
  // min(write, capacity) is 1500: the 1000 adopted bytes plus the 500 written after them.
  ASSERT_EQ(whole.size(), 1500u);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), whole.data()));
  EXPECT_TRUE(std::all_of(whole.data() + 1000, whole.data() + 1500,
                          [](uint8_t b) { return b == 0xEE; }));

  // A buffer handed out stays as it was while the ring writes on.
  ASSERT_TRUE(ring.Read(head.data(), 10));
  // A write after GetBuffer must leave the handed-out buffer as it was.
  ASSERT_TRUE(ring.Write(more.data(), 10));
  EXPECT_TRUE(std::all_of(whole.data() + 1000, whole.data() + 1500,
                          [](uint8_t b) { return b == 0xEE; }));
}

}  // namespace
}  // namespace tamrel::audio
