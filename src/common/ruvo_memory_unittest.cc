/*
 * Checks the counted allocator: zeroed and aligned blocks, and refusal of empty and overflowing
 * sizes. It also checks that every attempt is counted even when it returns null, and that an armed
 * failure hits only the chosen attempt. Finally, a create function built the library's way must
 * free its partial work after each possible failure.
 */
#include "src/common/ruvo_memory.h"

#include <stdint.h>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"

namespace {

using tamrel::test::ExpectEveryAllocationFailureHandled;
using tamrel::test::RuvoAllocationsDuring;
using tamrel::test::ScopedRuvoAllocationFailure;

bool AllZero(const void* block, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0)
      return false;
  }
  return true;
}

TEST(RuvoMemoryTest, GivesZeroedAndAlignedBlocks) {
  for (size_t count : {1u, 7u, 1920u}) {
    float* plain = static_cast<float*>(RuvoMemory_Calloc(count, sizeof(float)));
    float* aligned = static_cast<float*>(RuvoMemory_AlignedCalloc(count, sizeof(float)));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(aligned, nullptr);
    EXPECT_TRUE(AllZero(plain, count * sizeof(float)));
    EXPECT_TRUE(AllZero(aligned, count * sizeof(float)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % RUVO_MEMORY_ALIGNMENT, 0u);
    RuvoMemory_Free(plain);
    RuvoMemory_Free(aligned);
  }
  RuvoMemory_Free(nullptr);
}

TEST(RuvoMemoryTest, RefusesEmptyAndOverflowingSizes) {
  EXPECT_EQ(RuvoMemory_Calloc(0, 4), nullptr);
  EXPECT_EQ(RuvoMemory_Calloc(4, 0), nullptr);
  // (SIZE_MAX / 2) × 4 overflows size_t, so both forms must refuse it.
  EXPECT_EQ(RuvoMemory_Calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(RuvoMemory_AlignedCalloc(SIZE_MAX / 2, 4), nullptr);
}

TEST(RuvoMemoryTest, CountsEveryAttempt) {
  const uint64_t made = RuvoAllocationsDuring([] {
    RuvoMemory_Free(RuvoMemory_Calloc(1, 8));
    RuvoMemory_Free(RuvoMemory_AlignedCalloc(1, 8));
    // A zero size still counts as an attempt, making three; freeing null counts nothing.
    EXPECT_EQ(RuvoMemory_Calloc(0, 8), nullptr);
  });
  EXPECT_EQ(made, 3u);
  EXPECT_EQ(RuvoAllocationsDuring([] { RuvoMemory_Free(nullptr); }), 0u);
}

TEST(RuvoMemoryTest, FailsTheKthAllocationOnce) {
  // Armed for the third attempt: only blocks[2] is null, and later attempts succeed again.
  ScopedRuvoAllocationFailure failure(3);
  void* blocks[5];
  for (void*& block : blocks)
    block = RuvoMemory_Calloc(1, 16);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  EXPECT_NE(blocks[4], nullptr);
  for (void* block : blocks)
    RuvoMemory_Free(block);
}

TEST(RuvoMemoryTest, DisarmReportsAnUnusedRequest) {
  // Arming 2 from the unarmed state returns 0. Disarming before any allocation returns 1, and the
  // next allocation succeeds.
  EXPECT_EQ(RuvoMemory_FailAllocation(2), 0);
  EXPECT_EQ(RuvoMemory_FailAllocation(0), 1);
  void* block = RuvoMemory_Calloc(1, 1);
  EXPECT_NE(block, nullptr);
  RuvoMemory_Free(block);
}

// A create function of the library's kind: three blocks, all or nothing.
struct RuvoMemoryTestRecord {
  float* a;
  float* b;
};

RuvoMemoryTestRecord* RuvoMemoryTestRecordCreate() {
  RuvoMemoryTestRecord* record =
      static_cast<RuvoMemoryTestRecord*>(RuvoMemory_Calloc(1, sizeof(RuvoMemoryTestRecord)));
  if (!record)
    return nullptr;
  // b is attempted even when a failed, so each run makes three attempts. The cleanup passes
  // possible nulls, which RuvoMemory_Free ignores.
  record->a = static_cast<float*>(RuvoMemory_AlignedCalloc(64, sizeof(float)));
  record->b = static_cast<float*>(RuvoMemory_AlignedCalloc(64, sizeof(float)));
  if (!record->a || !record->b) {
    RuvoMemory_Free(record->a);
    RuvoMemory_Free(record->b);
    RuvoMemory_Free(record);
    return nullptr;
  }
  return record;
}

TEST(RuvoMemoryTest, EveryFailureOfACreateIsSeen) {
  const uint64_t allocations = ExpectEveryAllocationFailureHandled([] {
    RuvoMemoryTestRecord* record = RuvoMemoryTestRecordCreate();
    if (!record)
      return false;
    RuvoMemory_Free(record->a);
    RuvoMemory_Free(record->b);
    RuvoMemory_Free(record);
    return true;
  });
  // A successful create counts three attempts: the record and its two arrays.
  EXPECT_EQ(allocations, 3u);
}

}  // namespace
