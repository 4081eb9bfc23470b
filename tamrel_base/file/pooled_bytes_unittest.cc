/*
 * Checks that PooledBytes copies exactly, keeps empty records empty, hands its block over on a
 * move, and can be released on another thread.
 */
#include "tamrel_base/file/pooled_bytes.h"

#include <cstring>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(PooledBytesTest, CopyHoldsExactlyTheBytes) {
  // Odd sizes, sizes around 128, and one byte past 1 MiB. Each must report a capacity equal to its
  // size, not a rounded-up one.
  const size_t kSizes[] = {1, 3, 127, 128, 129, 4096, (1u << 20) + 1};
  for (const size_t size : kSizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> source(size);
    // iota fills 7, 8, 9 and so on, wrapping after 255, so neighbouring bytes always differ.
    std::iota(source.begin(), source.end(), 7);
    const PooledBytes bytes = PooledBytes::CopyOf(source);
    ASSERT_NE(bytes.data(), nullptr);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.capacity(), size);
    EXPECT_EQ(std::vector<uint8_t>(bytes.bytes().begin(), bytes.bytes().end()), source);
  }
}

TEST(PooledBytesTest, EmptyRecordHoldsNothing) {
  const PooledBytes none;
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_TRUE(none.empty());
  const PooledBytes zero = PooledBytes::Allocate(0);
  EXPECT_EQ(zero.data(), nullptr);
  EXPECT_EQ(zero.size(), 0u);
  EXPECT_EQ(zero.capacity(), 0u);
  EXPECT_TRUE(PooledBytes::CopyOf({}).bytes().empty());
}

TEST(PooledBytesTest, MovingHandsTheBlockOverOnce) {
  PooledBytes first = PooledBytes::Allocate(10);
  uint8_t* const data = first.data();
  std::memset(data, 0x5A, 10);

  PooledBytes second = std::move(first);
  EXPECT_EQ(second.data(), data);
  EXPECT_EQ(second.size(), 10u);
  EXPECT_EQ(first.data(), nullptr);  // NOLINT: checking the moved-from state
  EXPECT_EQ(first.size(), 0u);

  PooledBytes third = PooledBytes::Allocate(3);
  third = std::move(second);  // releases third's own block
  EXPECT_EQ(third.data(), data);
  EXPECT_EQ(third.bytes()[9], 0x5A);

  // Shrinking the size leaves the capacity at 10.
  third.set_size(4);
  EXPECT_EQ(third.size(), 4u);
  EXPECT_EQ(third.capacity(), 10u);
}

TEST(PooledBytesTest, ReleasedOnAnotherThread) {
  PooledBytes bytes = PooledBytes::Allocate(256);
  ASSERT_NE(bytes.data(), nullptr);
  // The capture moves the record into the lambda, and the inner move makes the record die on the
  // new thread.
  std::thread([moved = std::move(bytes)]() mutable { PooledBytes gone = std::move(moved); }).join();
  EXPECT_EQ(bytes.data(), nullptr);  // NOLINT: checking the moved-from state
}

}  // namespace
}  // namespace tamrel
