/*
 * Checks SharedBuffer's sizing, sharing and copy-on-write rules through table-driven cases and
 * single scenarios. Each write test keeps the original's data() pointer and compares it
 * afterwards, so "unchanged" means the same block as well as the same bytes. Other tests compare
 * data() pointers before and after to tell in-place writes from moves to a new block, and read
 * capacity to check the growth rule: max(1.5 × capacity, needed). The last test takes copies into
 * threads and checks that, after the joins, the original is the only holder again.
 */
#include "tamrel_base/core/shared_buffer.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// data() can be null for an empty buffer, so empty buffers take the default string rather than the
// pointer-and-length constructor.
std::string BufferText(const SharedBuffer& buffer) {
  return buffer.empty() ? std::string()
                        : std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

void AppendText(SharedBuffer& buffer, const std::string& text) {
  buffer.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(SharedBufferTest, ConstructorsSizeTheViewAndTheRoom) {
  struct Case {
    const char* name;
    SharedBuffer buffer;
    size_t size;
    size_t capacity;
  };
  // "size 10 room 3" expects capacity 10 because the room is max(size, capacity); "size 0" and the
  // empty string expect no storage at all.
  const Case kCases[] = {
      {"default", SharedBuffer(), 0, 0},
      {"size 0", SharedBuffer(size_t{0}), 0, 0},
      {"size 5", SharedBuffer(size_t{5}), 5, 5},
      {"size 3 room 10", SharedBuffer(3, 10), 3, 10},
      {"size 0 room 10", SharedBuffer(0, 10), 0, 10},
      {"size 10 room 3", SharedBuffer(10, 3), 10, 10},
      {"empty string", SharedBuffer(std::string()), 0, 0},
      {"string", SharedBuffer(std::string("abc")), 3, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.buffer.size(), c.size);
    EXPECT_EQ(c.buffer.capacity(), c.capacity);
    // A buffer has a non-null data() exactly when it has room, so zero-room buffers must carry no
    // storage.
    EXPECT_EQ(c.buffer.data() != nullptr, c.capacity > 0);
  }
}

TEST(SharedBufferTest, CopiesShareBytesAndMovesTakeThem) {
  SharedBuffer original(std::string("hello"));
  SharedBuffer copy(original);
  EXPECT_EQ(copy.data(), original.data());
  SharedBuffer moved(std::move(copy));
  EXPECT_EQ(moved.data(), original.data());
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.data(), nullptr);
  SharedBuffer assigned;
  assigned = original;
  EXPECT_EQ(assigned.data(), original.data());
}

// Every writing operation on a copy leaves the original's bytes where they are.
TEST(SharedBufferTest, WritingToACopyLeavesTheOriginalUnchanged) {
  struct Case {
    const char* name;
    void (*write)(SharedBuffer& copy);
    std::string copy_after;
  };
  const Case kCases[] = {
      {"append", [](SharedBuffer& b) { AppendText(b, " world"); }, "hello world"},
      {"mutable data", [](SharedBuffer& b) { b.MutableData()[0] = 'j'; }, "jello"},
      {"grow",
       [](SharedBuffer& b) {
         b.SetSize(6);
         b.MutableData()[5] = '!';
       },
       "hello!"},
      {"shrink then write",
       [](SharedBuffer& b) {
         b.SetSize(4);
         b.MutableData()[0] = 'c';
       },
       "cell"},
      {"make writable", [](SharedBuffer& b) { b.MakeWritable(5); }, "hello"},
      {"reserve", [](SharedBuffer& b) { b.Reserve(100); }, "hello"},
      {"clear", [](SharedBuffer& b) { b.Clear(); }, ""},
      {"assign", [](SharedBuffer& b) { b.Assign(reinterpret_cast<const uint8_t*>("bye"), 3); },
       "bye"},
  };
  // Each case gets a fresh original so one write cannot leave the storage unshared for the next
  // case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SharedBuffer original(std::string("hello"));
    const uint8_t* bytes = original.data();
    SharedBuffer copy(original);
    c.write(copy);
    EXPECT_EQ(BufferText(copy), c.copy_after);
    // Every write, even MakeWritable(5) or Clear, which leave the contents as they were, must move
    // the copy to its own block.
    EXPECT_NE(copy.data(), bytes);
    EXPECT_EQ(original.data(), bytes);
    EXPECT_EQ(BufferText(original), "hello");
  }
}

TEST(SharedBufferTest, ExclusiveStorageIsWrittenInPlace) {
  SharedBuffer buffer(std::string("abcdef"));
  const uint8_t* bytes = buffer.data();
  buffer.SetSize(2);
  // Shrinking only shortened the view, so growing back within the room shows "def" again without
  // copying.
  buffer.SetSize(6);  // the bytes that were there come back
  EXPECT_EQ(BufferText(buffer), "abcdef");
  buffer.SetSize(3);
  // Append writes at the view's end, offset 3, over the old "def".
  AppendText(buffer, "xyz");  // bytes after the view are dropped, not kept
  EXPECT_EQ(BufferText(buffer), "abcxyz");
  buffer.Clear();
  EXPECT_EQ(buffer.size(), 0u);
  // The string constructor made room for exactly 6 bytes, and Clear on exclusive storage keeps it.
  EXPECT_EQ(buffer.capacity(), 6u);
  EXPECT_EQ(buffer.data(), bytes);
}

TEST(SharedBufferTest, AssignReusesExclusiveStorageAndGrowsItByHalf) {
  SharedBuffer buffer(std::string("abcdefgh"));
  const uint8_t* bytes = buffer.data();
  buffer.Assign(reinterpret_cast<const uint8_t*>("xyz"), 3);
  EXPECT_EQ(BufferText(buffer), "xyz");
  EXPECT_EQ(buffer.data(), bytes);
  const std::string ten(10, 'k');
  buffer.Assign(reinterpret_cast<const uint8_t*>(ten.data()), ten.size());
  EXPECT_EQ(BufferText(buffer), ten);
  // The room is 8 and 10 bytes are needed: max(8 × 1.5, 10) = 12.
  EXPECT_EQ(buffer.capacity(), 12u);  // 1.5 x 8
  const std::string forty(40, 'm');
  buffer.Assign(reinterpret_cast<const uint8_t*>(forty.data()), forty.size());
  // The room is 12 and 40 bytes are needed: max(18, 40) = 40.
  EXPECT_EQ(buffer.capacity(), 40u);
  buffer.Assign(nullptr, 0);
  EXPECT_TRUE(buffer.empty());
}

// A producer reserves, writes in place, then sets the size past the room it
// reserved: what it wrote must move with the block.
TEST(SharedBufferTest, GrowingPastTheRoomKeepsBytesWrittenIntoIt) {
  SharedBuffer buffer;
  buffer.Reserve(8);
  std::memcpy(buffer.MutableData(), "reserved", 8);
  // The 8 written bytes lie past the view (size is still 0), so the growth to 100 must carry them
  // to the new block, not only the bytes in view.
  buffer.SetSize(100);
  EXPECT_EQ(BufferText(buffer).substr(0, 8), "reserved");
}

TEST(SharedBufferTest, ClearOnSharedStorageKeepsTheRoomButNotTheBytes) {
  SharedBuffer original(std::string("hello"));
  original.Reserve(64);
  SharedBuffer copy(original);
  // The copy gets new exclusive storage of the same 64-byte room with no bytes, because the
  // original still holds the old storage.
  copy.Clear();
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.capacity(), 64u);
  EXPECT_EQ(BufferText(original), "hello");
}

// One byte at a time must not copy the whole buffer each time.
TEST(SharedBufferTest, GrowsByAtLeastHalfItsCapacity) {
  for (bool by_append : {true, false}) {
    SCOPED_TRACE(by_append ? "append" : "set size");
    SharedBuffer buffer;
    std::set<const uint8_t*> blocks;
    // With 1.5× growth, 100000 one-byte steps need about 28 new blocks (log base 1.5 of 100000),
    // well under the bound of 64; growing by one byte each time would need thousands.
    for (int i = 0; i < 100000; ++i) {
      const uint8_t byte = static_cast<uint8_t>(i);
      if (by_append) {
        buffer.Append(&byte, 1);
      } else {
        buffer.SetSize(buffer.size() + 1);
        buffer.MutableData()[buffer.size() - 1] = byte;
      }
      blocks.insert(buffer.data());
    }
    EXPECT_LT(blocks.size(), 64u);
    // Sampling every 997th byte checks that each move carried the earlier bytes.
    for (size_t i = 0; i < buffer.size(); i += 997)
      ASSERT_EQ(buffer.data()[i], static_cast<uint8_t>(i));
  }
}

TEST(SharedBufferTest, StorageRecordStartsWithA4096ByteBlock) {
  SharedBuffer::Storage storage;
  EXPECT_EQ(storage.ref_count.load(), 0);
  EXPECT_EQ(storage.size, 0u);
  EXPECT_EQ(storage.capacity, 4096u);
  ASSERT_NE(storage.data, nullptr);
  std::memset(storage.data, 'q', 4096);
  storage.size = 4096;
  storage.Grow(4097);
  // The block is full (size 4096) and 4097 bytes are needed: max(4096 × 1.5, 4097) = 6144, and the
  // 4096 bytes in use come along.
  EXPECT_EQ(storage.capacity, 6144u);
  EXPECT_EQ(storage.data[4095], 'q');
}

// Copies released on other threads hand exclusivity back to the last holder.
TEST(SharedBufferTest, CopiesOnOtherThreadsReleaseTheStorage) {
  SharedBuffer buffer(std::string(1000, 'a'));
  const uint8_t* bytes = buffer.data();
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    // The init-capture copies the buffer, so each thread holds its own reference to the shared
    // storage.
    readers.emplace_back([copy = buffer, &wrong]() mutable {
      if (BufferText(copy) != std::string(1000, 'a')) ++wrong;
      // The write makes this thread's storage exclusive first, leaving the shared block untouched
      // for the other readers.
      copy.MutableData()[0] = 'b';  // its own storage now
    });
  }
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // The thread copies were destroyed by the joins, so the original is the only holder and writes
  // in place.
  buffer.MutableData()[0] = 'c';
  EXPECT_EQ(buffer.data(), bytes);
  EXPECT_EQ(buffer.data()[0], 'c');
}

}  // namespace
}  // namespace tamrel
