/*
 * Exercises the ring buffer's C interface through its element counts, copies and log lines. Each
 * test drives a buffer through Create, WriteAudioData, the reads (Read copying, Read handing back
 * a pointer, ReadAudioData) and MoveReadPtr. It then checks the returned counts and that
 * AvailableRead plus AvailableWrite stays equal to the capacity. A scoped log capture counts the
 * underrun and overrun lines, one per change of either state. The last test replays thousands of
 * random steps against RingModel, which keeps every element ever written at absolute positions, so
 * reads, backward moves over old data and state changes can be predicted exactly.
 */
#include "src/common/ruvo_ring_buffer.h"

#include <string.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/test_signals.h"

namespace {

using namespace tamrel::test;

// Matched as substrings, since each captured line also carries the buffer's address and the old
// and new state.
constexpr char kRingUnderrun[] = "ringbuffer: data underrun state";
constexpr char kRingOverrun[] = "ringbuffer: data overrun state";

// Consecutive values from first, so each element's place in the output shows where it was read
// from; RingSequence(1, 4) gives 1, 2, 3, 4.
std::vector<int16_t> RingSequence(int16_t first, size_t n) {
  std::vector<int16_t> x(n);
  std::iota(x.begin(), x.end(), first);
  return x;
}

TEST(RuvoRingBufferTest, CreateRefusesEmptySizesAndFailsCleanly) {
  EXPECT_EQ(RuvoRingBuffer_Create(0, 2), nullptr);
  EXPECT_EQ(RuvoRingBuffer_Create(10, 0), nullptr);
  // The lambda frees whatever it made and reports whether the create succeeded, so the helper can
  // tell a handled allocation failure from a success.
  EXPECT_EQ(ExpectEveryAllocationFailureHandled([] {
              RuvoRingBuffer* ring = RuvoRingBuffer_Create(10, 2);
              RuvoRingBuffer_Free(ring);
              return ring != nullptr;
            }),
            2u);
}

// Each null ring or null data pointer makes the call return 0 with no effect: the ring still
// offers all 4 elements for writing afterwards, and freeing null is accepted.
TEST(RuvoRingBufferTest, NullArgumentsDoNothing) {
  RuvoRingBuffer* ring = RuvoRingBuffer_Create(4, 2);
  int16_t x[4] = {};
  EXPECT_EQ(RuvoRingBuffer_AvailableRead(nullptr), 0u);
  EXPECT_EQ(RuvoRingBuffer_AvailableWrite(nullptr), 0u);
  EXPECT_EQ(RuvoRingBuffer_MoveReadPtr(nullptr, 3), 0);
  EXPECT_EQ(RuvoRingBuffer_WriteAudioData(nullptr, x, 4), 0u);
  EXPECT_EQ(RuvoRingBuffer_WriteAudioData(ring, nullptr, 4), 0u);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(nullptr, x, 4), 0u);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(ring, nullptr, 4), 0u);
  EXPECT_EQ(RuvoRingBuffer_Read(ring, nullptr, nullptr, 4), 0u);
  EXPECT_EQ(RuvoRingBuffer_AvailableWrite(ring), 4u);
  RuvoRingBuffer_Free(ring);
  RuvoRingBuffer_Free(nullptr);
}

// Scripted edge cases on a buffer of 10 16-bit elements; each step checks
// the returned count and the readable count after it.
TEST(RuvoRingBufferTest, EdgeCases) {
  enum RingStep { kWrite, kRead, kReadAudio, kMove };
  // count is the request (negative for a backward move), result the expected return, and readable
  // the AvailableRead expected right after the step.
  struct Op {
    RingStep step;
    int count;
    int result;
    int readable;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    // Numbers of captured underrun and overrun lines for the whole case.
    int underrun_lines;
    int overrun_lines;
  };
  // Trace of the first case: 15 elements into 10 stores 10 and enters the overrun state, reading 4
  // leaves 6, then 3 fit into the 4 free and leave it, hence 2 overrun lines. In the move cases
  // the pointer is clamped: after 8 written and 6 read, 8 are free, so -20 becomes -8 and all 10
  // become readable again. A zero-length audio read with nothing readable ends the underrun state,
  // since 0 is not more than 0.
  const Case kCases[] = {
      {"overfull write stores capacity, then recovers",
       {{kWrite, 15, 10, 10}, {kRead, 4, 4, 6}, {kWrite, 3, 3, 9}},
       0,
       2},
      {"write to the end, then wrap",
       {{kWrite, 10, 10, 10}, {kRead, 3, 3, 7}, {kWrite, 2, 2, 9}, {kWrite, 5, 1, 10}},
       0,
       1},
      {"full buffer takes nothing", {{kWrite, 10, 10, 10}, {kWrite, 1, 0, 10}}, 0, 1},
      {"short audio read logs underrun",
       {{kWrite, 3, 3, 3}, {kReadAudio, 10, 3, 0}, {kReadAudio, 0, 0, 0}},
       2,
       0},
      {"empty audio read", {{kReadAudio, 4, 0, 0}}, 1, 0},
      {"move back by at most the free room",
       {{kWrite, 8, 8, 8}, {kRead, 6, 6, 2}, {kMove, -20, -8, 10}, {kMove, 3, 3, 7}},
       0,
       0},
      {"move forward by at most the readable count",
       {{kWrite, 5, 5, 5}, {kMove, 9, 5, 0}, {kMove, -2, -2, 2}},
       0,
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedRuvoLogCapture capture;
    // A fresh buffer and capture per case keep one case's log counts out of the next.
    RuvoRingBuffer* ring = RuvoRingBuffer_Create(10, sizeof(int16_t));
    // Larger than any count the cases read, so no read runs past the scratch.
    std::vector<int16_t> scratch(32);
    for (const Op& op : c.ops) {
      int result = 0;
      switch (op.step) {
        case kWrite:
          // The temporary vector lives until the end of the full expression, so its data stays
          // valid for the call.
          result = static_cast<int>(
              RuvoRingBuffer_WriteAudioData(ring, RingSequence(1, op.count).data(), op.count));
          break;
        case kRead:
          result = static_cast<int>(RuvoRingBuffer_Read(ring, nullptr, scratch.data(), op.count));
          break;
        case kReadAudio:
          result = static_cast<int>(RuvoRingBuffer_ReadAudioData(ring, scratch.data(), op.count));
          break;
        case kMove:
          result = RuvoRingBuffer_MoveReadPtr(ring, op.count);
          break;
      }
      EXPECT_EQ(result, op.result);
      EXPECT_EQ(RuvoRingBuffer_AvailableRead(ring), static_cast<size_t>(op.readable));
      // Every step must keep readable plus writable equal to the capacity of 10.
      EXPECT_EQ(RuvoRingBuffer_AvailableRead(ring) + RuvoRingBuffer_AvailableWrite(ring), 10u);
    }
    EXPECT_EQ(capture.TextsContaining(kRingUnderrun).size(), static_cast<size_t>(c.underrun_lines));
    EXPECT_EQ(capture.TextsContaining(kRingOverrun).size(), static_cast<size_t>(c.overrun_lines));
    RuvoRingBuffer_Free(ring);
  }
}

// Two overfull writes yield one overrun line: a line is logged only when the state changes, here
// from 0 to 1, and the second write finds it already 1. The line begins with the buffer's address
// as printed by %p.
TEST(RuvoRingBufferTest, LogsStateChangesWithAddress) {
  ScopedRuvoLogCapture capture;
  RuvoRingBuffer* ring = RuvoRingBuffer_Create(4, 1);
  const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  RuvoRingBuffer_WriteAudioData(ring, in, 6);
  RuvoRingBuffer_WriteAudioData(ring, in, 6);
  char address[32];
  snprintf(address, sizeof(address), "%p", static_cast<void*>(ring));
  const std::vector<std::string> lines = capture.TextsContaining(kRingOverrun);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("[addr=") + address + "] ringbuffer: data overrun state 0 -> 1");
  // The first captured line carries the code -1.
  EXPECT_EQ(capture.lines()[0].code, -1);
  RuvoRingBuffer_Free(ring);
}

// Trace: after 1 … 6 go into an 8-element buffer and 5 are read, only 6 is left, at index 5; the
// next write puts 7 and 8 at indices 6 and 7 and 9, 10, 11 at 0 … 2. Reading up to 8 returns the 6
// readable, and because they cross the end the data pointer is set to the caller's buffer, which
// holds them in order with the rest untouched.
TEST(RuvoRingBufferTest, ReadAcrossTheEndCopiesInOrder) {
  RuvoRingBuffer* ring = RuvoRingBuffer_Create(8, sizeof(int16_t));
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(1, 6).data(), 6);
  std::vector<int16_t> out(8, -1);
  RuvoRingBuffer_Read(ring, nullptr, out.data(), 5);
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(7, 5).data(), 5);  // 7, 8 at the end; 9… at 0.
  void* data = nullptr;
  std::fill(out.begin(), out.end(), -1);
  EXPECT_EQ(RuvoRingBuffer_Read(ring, &data, out.data(), 8), 6u);
  EXPECT_EQ(data, out.data());
  EXPECT_EQ(out, (std::vector<int16_t>{6, 7, 8, 9, 10, 11, -1, -1}));
  RuvoRingBuffer_Free(ring);
}

// When the requested elements lie in one piece, Read hands back a pointer into the ring's storage
// and leaves the destination as it was.
TEST(RuvoRingBufferTest, ContiguousReadWithPointerCopiesNothing) {
  RuvoRingBuffer* ring = RuvoRingBuffer_Create(8, sizeof(int16_t));
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(1, 6).data(), 6);
  std::vector<int16_t> out(4, -1);
  void* data = nullptr;
  EXPECT_EQ(RuvoRingBuffer_Read(ring, &data, out.data(), 4), 4u);
  EXPECT_EQ(out, std::vector<int16_t>(4, -1));
  ASSERT_NE(data, out.data());
  EXPECT_EQ(memcmp(data, RingSequence(1, 4).data(), 4 * sizeof(int16_t)), 0);
  RuvoRingBuffer_Free(ring);
}

// Only an audio read that finds nothing zero-fills the whole request; a short read of 3 out of 10
// copies the 3 and leaves the other 7 values as they were.
TEST(RuvoRingBufferTest, AudioReadsZeroOnlyWhenEmpty) {
  RuvoRingBuffer* ring = RuvoRingBuffer_Create(16, sizeof(int16_t));
  std::vector<int16_t> out(10, 5);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(ring, out.data(), 10), 0u);
  EXPECT_EQ(out, std::vector<int16_t>(10, 0));
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(1, 3).data(), 3);
  std::fill(out.begin(), out.end(), 5);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(ring, out.data(), 10), 3u);
  EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 5, 5, 5, 5, 5, 5, 5}));
  RuvoRingBuffer_Free(ring);
}

// Trace: 1 … 8 fill the 8-element buffer and are all read; 9 and 10 wrap to indices 0 and 1, and
// reading 9 leaves the reader at index 1 with one readable. With 7 free, moving back by 4 is
// allowed and puts the reader at index 5, so the five readable elements are 6, 7, 8, 9, 10.
TEST(RuvoRingBufferTest, MoveBackAcrossZeroRereadsOldData) {
  RuvoRingBuffer* ring = RuvoRingBuffer_Create(8, sizeof(int16_t));
  std::vector<int16_t> out(8);
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(1, 8).data(), 8);
  RuvoRingBuffer_Read(ring, nullptr, out.data(), 8);        // Reader at the end.
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(9, 2).data(), 2);  // Writer wraps.
  RuvoRingBuffer_Read(ring, nullptr, out.data(), 1);        // Reader wraps.
  EXPECT_EQ(RuvoRingBuffer_MoveReadPtr(ring, -4), -4);      // Back across index 0.
  EXPECT_EQ(RuvoRingBuffer_AvailableRead(ring), 5u);
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(ring, out.data(), 5), 5u);
  EXPECT_EQ(out, (std::vector<int16_t>{6, 7, 8, 9, 10, 0, 0, 0}));
  // Init empties the buffer, so the backward move that follows reads zeros rather than old values.
  RuvoRingBuffer_Init(ring);
  EXPECT_EQ(RuvoRingBuffer_AvailableRead(ring), 0u);
  EXPECT_EQ(RuvoRingBuffer_MoveReadPtr(ring, -3), -3);      // Init zeroed the storage.
  std::fill(out.begin(), out.end(), 5);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(ring, out.data(), 3), 3u);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 0, 5, 5, 5, 5, 5}));
  // Init clears only storage that may hold data: one after a write that
  // followed another Init still zeroes what the write left.
  RuvoRingBuffer_Init(ring);
  RuvoRingBuffer_WriteAudioData(ring, RingSequence(1, 5).data(), 5);
  RuvoRingBuffer_Init(ring);
  // With nothing readable all 8 elements are free, so the whole move back by 8 is allowed.
  EXPECT_EQ(RuvoRingBuffer_MoveReadPtr(ring, -8), -8);
  std::fill(out.begin(), out.end(), 5);
  EXPECT_EQ(RuvoRingBuffer_ReadAudioData(ring, out.data(), 8), 8u);
  EXPECT_EQ(out, std::vector<int16_t>(8, 0));
  RuvoRingBuffer_Free(ring);
}

// A model over absolute element indices: everything ever stored, the
// absolute read and write positions, and the two log states.
class RingModel {
 public:
  // The storage starts zeroed: a full lap of zeros precedes the first write.
  RingModel(size_t capacity, size_t element_size)
      : capacity_(capacity),
        element_size_(element_size),
        history_(capacity * element_size, 0),
        read_(capacity),
        write_(capacity) {}
  // Writes are limited to the free room and moves are clamped, so read_ stays between write_ −
  // capacity and write_ and readable() stays within 0 … capacity.
  size_t readable() const { return write_ - read_; }
  size_t free_room() const { return capacity_ - readable(); }
  // Valid for any index from write_ − capacity on: the first capacity slots are the zeroed lap,
  // and history_ is exactly as long as what was written.
  const uint8_t* element(size_t index) const { return &history_[index * element_size_]; }

  // Mirrors the buffer: the overrun state is whether this request exceeds the free room, each
  // change counts as one expected log line, and only the part that fits is stored. With capacity 7
  // and 3 readable, a request of 6 stores 4 and sets the state.
  size_t Write(const std::vector<uint8_t>& bytes, size_t count) {
    overrun_changes_ += (free_room() < count) != overrun_;
    overrun_ = free_room() < count;
    const size_t n = std::min(count, free_room());
    // Grows the history by exactly the n stored elements, so element() never reads past what was
    // written.
    history_.resize((write_ + n) * element_size_);
    memcpy(&history_[write_ * element_size_], bytes.data(), n * element_size_);
    write_ += n;
    return n;
  }
  int Move(int count) {
    // Moves back at most the free room and forward at most the readable count: capacity 7 with 3
    // readable turns -9 into -4 and 5 into 3.
    count = std::clamp(count, -static_cast<int>(free_room()), static_cast<int>(readable()));
    read_ += count;
    return count;
  }
  // Must run before the read, while readable() still holds the count the buffer sees; the underrun
  // state is whether the request exceeds it.
  void NoteAudioRead(size_t count) {
    underrun_changes_ += (readable() < count) != underrun_;
    underrun_ = readable() < count;
  }
  size_t read() const { return read_; }
  int underrun_changes() const { return underrun_changes_; }
  int overrun_changes() const { return overrun_changes_; }

 private:
  size_t capacity_, element_size_;
  std::vector<uint8_t> history_;
  size_t read_, write_;
  bool underrun_ = false, overrun_ = false;
  int underrun_changes_ = 0, overrun_changes_ = 0;
};

TEST(RuvoRingBufferTest, MatchesAModelUnderRandomUse) {
  for (size_t element_size : {1u, 2u, 4u}) {
    for (size_t capacity : {1u, 7u, 64u}) {
      SCOPED_TRACE(testing::Message() << capacity << " elements of " << element_size);
      ScopedRuvoLogCapture capture;
      // The seed differs per configuration, and each run repeats exactly.
      SignalRandom random(capacity * 10 + element_size);
      RuvoRingBuffer* ring = RuvoRingBuffer_Create(capacity, element_size);
      RingModel model(capacity, element_size);
      // Counts reach 5 past the capacity, so overfull writes, overlong reads and clamped moves all
      // occur.
      const int span = static_cast<int>(capacity) + 5;
      for (int step = 0; step < 3000; ++step) {
        // 0 writes, 4 moves, 1 copies through Read, 2 reads through the returned pointer, 3 reads
        // audio.
        const int action = static_cast<int>(random.NextU64() % 5);
        const size_t count = random.NextU64() % (span + 1);
        // Fresh random bytes each step: the payload for a write and, for reads, a pattern that
        // shows which bytes the call touched.
        std::vector<uint8_t> buffer((span + 1) * element_size);
        for (uint8_t& b : buffer)
          b = static_cast<uint8_t>(random.NextU64());
        if (action == 0) {
          ASSERT_EQ(RuvoRingBuffer_WriteAudioData(ring, buffer.data(), count),
                    model.Write(buffer, count));
        } else if (action == 4) {
          const int move = static_cast<int>(random.NextU64() % (2 * span + 1)) - span;
          ASSERT_EQ(RuvoRingBuffer_MoveReadPtr(ring, move), model.Move(move));
        } else {
          const std::vector<uint8_t> before = buffer;
          // Absolute position of the first element this read should return, taken before the model
          // moves.
          const size_t first = model.read();
          const size_t expected = std::min(count, model.readable());
          void* data = nullptr;
          size_t n = 0;
          if (action == 1) {
            n = RuvoRingBuffer_Read(ring, nullptr, buffer.data(), count);
            data = buffer.data();
          } else if (action == 2) {
            n = RuvoRingBuffer_Read(ring, &data, buffer.data(), count);
          } else {
            model.NoteAudioRead(count);
            n = RuvoRingBuffer_ReadAudioData(ring, buffer.data(), count);
            data = buffer.data();
            // An audio read that finds nothing must zero all count elements requested.
            if (expected == 0) {
              for (size_t i = 0; i < count * element_size; ++i)
                ASSERT_EQ(buffer[i], 0) << i;
            }
          }
          ASSERT_EQ(n, expected);
          for (size_t e = 0; e < n; ++e)
            ASSERT_EQ(memcmp(static_cast<uint8_t*>(data) + e * element_size,
                             model.element(first + e), element_size),
                      0)
                << "element " << e;
          // Past what was read (or zeroed), the destination is untouched.
          const size_t touched = (action == 3 && n == 0 ? count : (data == buffer.data() ? n : 0));
          for (size_t i = touched * element_size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], before[i]) << i;
          // Every read consumes what it returned, so the model's reader advances by n.
          model.Move(static_cast<int>(n));
        }
        ASSERT_EQ(RuvoRingBuffer_AvailableRead(ring), model.readable());
        ASSERT_EQ(RuvoRingBuffer_AvailableRead(ring) + RuvoRingBuffer_AvailableWrite(ring),
                  capacity);
      }
      // Each state change logs one line, so the totals must match the changes the model counted.
      EXPECT_EQ(static_cast<int>(capture.TextsContaining(kRingUnderrun).size()),
                model.underrun_changes());
      EXPECT_EQ(static_cast<int>(capture.TextsContaining(kRingOverrun).size()),
                model.overrun_changes());
      RuvoRingBuffer_Free(ring);
    }
  }
}

}  // namespace
