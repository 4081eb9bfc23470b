/*
 * Tests ByteRingBuffer through step sequences on an 8-byte ring. It covers the counts moved, the
 * readable size, the capacity cap and Clear. A two-thread run then moves 100 MB through the ring
 * and compares checksums. SequencedRing numbers written bytes from a counter and checks reads
 * against a second counter.
 */
#include "tamrel_base/core/byte_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// Writes take their bytes from a running counter and reads check that they
// come back in the same order, so lost, doubled or reordered bytes show.
class SequencedRing {
 public:
  explicit SequencedRing(size_t capacity) : ring_(capacity) {}

  int Write(int size, bool null_pointer) {
    // Negative sizes make an empty vector while the raw size still reaches the ring, so refusals
    // are tested.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(next_written_ + i);
    const int written = ring_.Write(null_pointer ? nullptr : bytes.data(), size);
    // Advances only by the bytes accepted, so refused bytes are renumbered next time; both
    // counters wrap at 256 together.
    next_written_ += static_cast<uint8_t>(std::max(written, 0));
    return written;
  }

  int Read(int size, bool null_pointer) {
    std::vector<uint8_t> out(static_cast<size_t>(std::max(size, 0)));
    const int read = ring_.Read(null_pointer ? nullptr : out.data(), size);
    for (int i = 0; i < read; ++i)
      EXPECT_EQ(out[i], next_read_++) << "byte " << i << " of the read";
    return read;
  }

  ByteRingBuffer& ring() { return ring_; }

 private:
  ByteRingBuffer ring_;
  uint8_t next_written_ = 0;
  uint8_t next_read_ = 0;
};

TEST(ByteRingBufferTest, MovesWhatFitsInOrder) {
  enum Op { kWrite, kRead };
  struct Step {
    Op op;
    int size;
    int moved;
    uint32_t readable_after;
    bool null_pointer = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // "wraps at the end": after 5 in and 3 out, 2 bytes remain, and 6 more fill the rest and wrap to
  // the start, giving 8. "never overwrites": 10 offered to an 8-byte ring moves 8.
  const Case kCases[] = {
      {"wraps at the end", {{kWrite, 5, 5, 5}, {kRead, 3, 3, 2}, {kWrite, 6, 6, 8}, {kRead, 8, 8, 0}}},
      {"never overwrites unread bytes", {{kWrite, 10, 8, 8}, {kWrite, 1, 0, 8}, {kRead, 9, 8, 0}}},
      {"reads nothing from an empty ring", {{kRead, 4, 0, 0}, {kWrite, 2, 2, 2}, {kRead, 4, 2, 0}}},
      {"refuses null and sizes below 1",
       {{kWrite, 0, 0, 0}, {kWrite, -1, 0, 0}, {kWrite, 3, 0, 0, true}, {kWrite, 3, 3, 3},
        {kRead, 0, 0, 3}, {kRead, -2, 0, 3}, {kRead, 3, 0, 3, true}, {kRead, 3, 3, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SequencedRing ring(8);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      EXPECT_EQ(step.op == kWrite ? ring.Write(step.size, step.null_pointer)
                                  : ring.Read(step.size, step.null_pointer),
                step.moved);
      EXPECT_EQ(ring.ring().ReadableSize(), step.readable_after);
    }
  }
}

TEST(ByteRingBufferTest, CapsTheCapacityAt10MiB) {
  struct Case {
    size_t asked;
    uint32_t capacity;
  };
  // A capacity of 0 accepts nothing; 20 MiB is cut to 10 MiB.
  const Case kCases[] = {{0, 0}, {8, 8}, {10485760, 10485760}, {20 * 1048576, 10485760}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.asked);
    ByteRingBuffer ring(c.asked);
    EXPECT_EQ(ring.Capacity(), c.capacity);
    // One byte over capacity, so exactly one byte must be refused.
    const std::vector<uint8_t> bytes(c.capacity + 1, 7);
    EXPECT_EQ(ring.Write(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(c.capacity));
  }
}

TEST(ByteRingBufferTest, ClearEmptiesTheRing) {
  SequencedRing ring(8);
  ring.Write(6, false);
  ring.ring().Clear();
  EXPECT_EQ(ring.ring().ReadableSize(), 0u);
  std::vector<uint8_t> fresh = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ring.ring().Write(fresh.data(), 8), 8);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(ring.ring().Read(out.data(), 8), 8);
  EXPECT_EQ(out, fresh);
}

// xorshift64: the sizes and bytes of the stream.
uint64_t Next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// FNV-1a over the stream, byte by byte. Whole words are loaded eight bytes
// at a time: under ThreadSanitizer a checked load per byte was three
// quarters of the test's time.
void Roll(uint64_t& sum, const uint8_t* bytes, size_t count) {
  // The bytes of each word are taken lowest first, which matches their order in memory only on
  // little-endian machines.
  static_assert(std::endian::native == std::endian::little, "bytes are taken low first");
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof(word));
    for (int k = 0; k < 8; ++k, word >>= 8)
      sum = (sum ^ (word & 0xff)) * 0x100000001b3;
  }
  for (; i < count; ++i)
    sum = (sum ^ bytes[i]) * 0x100000001b3;
}

TEST(ByteRingBufferTest, OneProducerAndOneConsumerMove100MBIntact) {
  constexpr uint64_t kTotal = 100 * 1000 * 1000;
  constexpr int kMaxChunk = 6000;  // above the capacity: writes are partial
  ByteRingBuffer ring(4093);       // odd, so the wrap point keeps moving
  std::atomic<uint64_t> written_sum{0};
  std::atomic<uint64_t> read_sum{0};
  std::atomic<uint64_t> read_total{0};

  std::thread producer([&] {
    uint64_t rng = 0x9e3779b97f4a7c15;
    uint64_t sum = 0xcbf29ce484222325;
    // Eight bytes of slack, because the fill loop writes whole words and may run up to seven bytes
    // past size.
    std::vector<uint8_t> chunk(kMaxChunk + 8);
    for (uint64_t sent = 0; sent < kTotal;) {
      // Between 1 and kMaxChunk, cut to what is left, so exactly kTotal bytes are sent.
      const int size = static_cast<int>(
          std::min<uint64_t>(Next(rng) % kMaxChunk + 1, kTotal - sent));
      for (int i = 0; i < size; i += 8) {
        const uint64_t word = Next(rng);
        std::memcpy(chunk.data() + i, &word, sizeof(word));
      }
      Roll(sum, chunk.data(), size);
      for (int done = 0; done < size;) {
        const int n = ring.Write(chunk.data() + done, size - done);
        // A full ring returns 0; yielding lets the consumer drain it.
        if (n == 0)
          std::this_thread::yield();
        done += n;
      }
      sent += size;
    }
    written_sum = sum;
  });
  std::thread consumer([&] {
    uint64_t rng = 0x2545f4914f6cdd1d;
    uint64_t sum = 0xcbf29ce484222325;
    std::vector<uint8_t> out(kMaxChunk);
    uint64_t received = 0;
    while (received < kTotal) {
      // Read sizes come from their own generator, independent of the write sizes.
      const int n = ring.Read(out.data(), static_cast<int>(Next(rng) % kMaxChunk + 1));
      if (n == 0)
        std::this_thread::yield();
      Roll(sum, out.data(), n);
      received += n;
    }
    read_total = received;
    read_sum = sum;
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(read_total.load(), kTotal);
  // FNV-1a depends on byte order, so equal sums mean the stream arrived complete and in order.
  EXPECT_EQ(read_sum.load(), written_sum.load());
  EXPECT_EQ(ring.ReadableSize(), 0u);
}

}  // namespace
}  // namespace tamrel
