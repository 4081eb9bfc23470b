/*
 * Tests the choice of size class, the ThreadCache list and batch rules, the SharedPool trim,
 * blocks freed across threads, and poisoning of released blocks. Pooled checks need an SDK thread,
 * so they run inside RunOnSdkThread; ThreadCacheTest builds a cache and shared pool of its own, so
 * its counts are untouched by the process-wide classes.
 */
#include "tamrel_base/core/memory_pool.h"

#include <cstring>
#include <atomic>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/threading/platform_thread.h"
#include "testing/base/sanitizer_build.h"

namespace tamrel {
namespace {

// The base kit's platform threads are tagged as SDK threads from their start.
void RunOnSdkThread(base::OnceClosure body) {
  pthread_t handle;
  // ASSERT in a void helper only returns from it, so a failed create skips the join.
  ASSERT_TRUE(base::PlatformThread::Create(0, std::move(body), &handle));
  base::PlatformThread::Join(handle);
}

// Compares deleters because the deleter is the only part of a PooledBlock that names its class.
bool IsClassDeleter(PooledDeleter deleter, size_t block_size) {
  MemoryPool::SizeClass* size_class = MemoryPool::GetSizeClass(block_size);
  return size_class && size_class->deleter() == deleter;
}

struct SizeCase {
  size_t size;
  size_t sdk_block;  // 0: a plain allocation of exactly `size`
};
// Pairs straddle class edges, 512 and 513, 4096 and 4097; 128 and 256 never appear because
// PooledAllocate starts at 512, and 1048577 is past the largest class.
const SizeCase kSizeCases[] = {
    {1, 512},          {512, 512},         {513, 1024},        {4096, 4096},
    {4097, 16384},     {40960, 65536},     {524289, 1048576},  {1048576, 1048576},
    {1048577, 0},
};
const size_t kBlockSizes[] = {128, 256, 512, 1024, 2048, 4096, 16384, 32768, 65536, 524288, 1048576};

// Checks which kind of block each size gets, and that all of it is writable
// (AddressSanitizer sees a block smaller than claimed).
void CheckSizeClasses(bool sdk_thread) {
  EXPECT_EQ(PooledAllocate(0).data, nullptr);
  EXPECT_EQ(PooledAllocate(0).deleter, nullptr);
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.size);
    // Off SDK threads every size is plain, so the deleter must match no class.
    const size_t block = sdk_thread ? c.sdk_block : 0;
    PooledBlock pooled = PooledAllocate(c.size);
    ASSERT_NE(pooled.data, nullptr);
    for (size_t block_size : kBlockSizes)
      EXPECT_EQ(IsClassDeleter(pooled.deleter, block_size), block_size == block) << block_size;
    // Writes the whole class block, not just the asked size, so an undersized block is caught.
    std::memset(pooled.data, 0xA5, block ? block : c.size);
    pooled.deleter(pooled.data);
  }
}

TEST(MemoryPoolTest, PicksTheSmallestFittingClassOnSdkThreadsOnly) {
  RunOnSdkThread(base::BindOnce([] { CheckSizeClasses(true); }));
  std::thread([] { CheckSizeClasses(false); }).join();
}

TEST(MemoryPoolTest, KeepsThe128And256ByteClassesForDirectUse) {
  // 100 is no class's exact size.
  EXPECT_EQ(MemoryPool::GetSizeClass(100), nullptr);
  RunOnSdkThread(base::BindOnce([] {
    for (size_t block_size : {128, 256}) {
      MemoryPool::SizeClass* size_class = MemoryPool::GetSizeClass(block_size);
      ASSERT_NE(size_class, nullptr);
      MemoryPool::ThreadCache* cache = MemoryPool::GetThreadCache(size_class);
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(MemoryPool::GetThreadCache(size_class), cache);
      const MemoryPool::Block block = cache->Take();
      ASSERT_NE(block.data, nullptr);
      EXPECT_EQ(block.size, block_size);
      std::memset(block.data, 0, block.size);
      // Freed through the class deleter, so the block goes back into this thread's cache.
      size_class->deleter()(block.data);
    }
  }));
}

// A cache of 4096-byte blocks (limit 64) over its own shared pool (limit 24).
class ThreadCacheTest : public testing::Test {
 protected:
  static constexpr size_t kBlockSize = 4096;
  static constexpr size_t kLimit = 64;

  // Each new[] block goes straight into the cache as if a pooled user freed it.
  void ReturnNewBlocks(size_t count) {
    for (size_t i = 0; i < count; ++i)
      cache_->Return(new uint8_t[kBlockSize]);
  }

  std::shared_ptr<MemoryPool::SharedPool> pool_ = std::make_shared<MemoryPool::SharedPool>(24);
  std::unique_ptr<MemoryPool::ThreadCache> cache_ =
      std::make_unique<MemoryPool::ThreadCache>(pool_, kBlockSize, kLimit);
};

// 64 returns fill the free list, the next 64 fill spill and go over as one batch, and the last
// starts a new spill list.
TEST_F(ThreadCacheTest, HandsEachFullSpillListToTheSharedPool) {
  ReturnNewBlocks(129);
  EXPECT_EQ(cache_->free_count(), 64u);
  EXPECT_EQ(cache_->spill_count(), 1u);
  EXPECT_EQ(pool_->batch_count(), 1u);
}

TEST_F(ThreadCacheTest, TakesFreeThenSpilledThenSharedBlocks) {
  ReturnNewBlocks(kLimit);
  auto* spilled = new uint8_t[kBlockSize];
  // The 65th return goes to the spill list.
  cache_->Return(spilled);
  for (size_t i = 0; i < kLimit; ++i)
    delete[] cache_->Take().data;
  EXPECT_EQ(cache_->Take().data, spilled);  // the spill list became the free list
  delete[] spilled;

  // 64 go to free and 64 to spill, which becomes one parked batch and leaves spill empty.
  ReturnNewBlocks(2 * kLimit);  // one batch parked
  for (size_t i = 0; i < kLimit; ++i)
    delete[] cache_->Take().data;
  ASSERT_EQ(pool_->batch_count(), 1u);
  // Free and spill are empty, so this Take pops the batch of 64 and hands one out.
  delete[] cache_->Take().data;
  EXPECT_EQ(pool_->batch_count(), 0u);
  EXPECT_EQ(cache_->free_count(), kLimit - 1);

  for (size_t i = 0; i < kLimit - 1; ++i)
    delete[] cache_->Take().data;
  // With no batch, Take allocates 64 new blocks and hands one out, leaving 63.
  const MemoryPool::Block fresh = cache_->Take();  // nothing parked: new blocks
  EXPECT_EQ(fresh.size, kBlockSize);
  EXPECT_EQ(cache_->free_count(), kLimit - 1);
  delete[] fresh.data;
}

TEST_F(ThreadCacheTest, ExitHandsBackOneFullBatchAndReleasesTheRest) {
  struct Case {
    size_t returned;
    size_t batches_after_exit;
  };
  // 10 is below the limit, so all are released; 64 on the free list make one batch at exit; 129
  // leave one batch parked plus 64 free and 1 spilled, which make a second.
  const Case kCases[] = {{10, 0}, {64, 1}, {129, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.returned);
    pool_ = std::make_shared<MemoryPool::SharedPool>(24);
    cache_ = std::make_unique<MemoryPool::ThreadCache>(pool_, kBlockSize, kLimit);
    ReturnNewBlocks(c.returned);
    cache_.reset();
    EXPECT_EQ(pool_->batch_count(), c.batches_after_exit);
  }
}

TEST(SharedPoolTest, TrimsToThreeQuartersOfTheLimitDroppingTheOldest) {
  struct Case {
    size_t limit;
    size_t pushed;
    size_t kept;
  };
  // Limit 3 keeps 3*3/4 = 2 in integer division; exactly at the limit nothing is dropped.
  const Case kCases[] = {{24, 24, 24}, {24, 25, 18}, {3, 4, 2}, {144, 145, 108}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    MemoryPool::SharedPool pool(c.limit);
    for (size_t i = 0; i < c.pushed; ++i) {
      MemoryPool::BlockList batch;
      auto* block = new uint8_t[64];
      // Push overwrites the first word with the link, so the tag sits just past it.
      block[sizeof(uint8_t*)] = static_cast<uint8_t>(i);  // past the link word
      batch.Push(block);
      pool.PushBatch(batch);
    }
    ASSERT_EQ(pool.batch_count(), c.kept);
    for (size_t i = 0; i < c.kept; ++i) {
      MemoryPool::BlockList batch = pool.PopBatch();
      ASSERT_EQ(batch.count, 1u);
      // Pops come newest first, so the i-th pop carries tag pushed-1-i.
      EXPECT_EQ(batch.head[sizeof(uint8_t*)], static_cast<uint8_t>(c.pushed - 1 - i));
      batch.ReleaseAll();
    }
    EXPECT_EQ(pool.PopBatch().count, 0u);
  }
}

// Two SDK threads hand each other pooled blocks through a locked queue; each
// block is checked and freed by the thread that did not allocate it.
struct Mailbox {
  std::mutex lock;
  std::deque<PooledBlock> blocks;
};

// All are at most 30000 bytes, so on the SDK threads each is a pooled block, from several classes.
constexpr size_t kExchangeSizes[] = {100, 700, 1500, 4000, 9000, 30000};
constexpr int kBlocksEach = 10000;
constexpr uint8_t kFill = 0x5A;

// A block holds its size, then kFill to its end.
PooledBlock MakeFilledBlock(size_t size) {
  // The size word overlays the link word, so a block whose first word was reused as a list link in
  // flight no longer carries its size.
  PooledBlock block = PooledAllocate(size);
  std::memcpy(block.data, &size, sizeof(size));
  std::memset(block.data + sizeof(size), kFill, size - sizeof(size));
  return block;
}

bool IsIntact(const PooledBlock& block) {
  // Sized to the largest exchange size, the most any block's fill can need.
  static const std::vector<uint8_t> kExpected(kExchangeSizes[std::size(kExchangeSizes) - 1], kFill);
  size_t size;
  std::memcpy(&size, block.data, sizeof(size));
  // A size above that means the size word was overwritten, and the memcmp is skipped.
  return size <= kExpected.size() &&
         std::memcmp(block.data + sizeof(size), kExpected.data(), size - sizeof(size)) == 0;
}

void ExchangeBlocks(Mailbox* outbox, Mailbox* inbox, std::atomic<int>* broken) {
  int sent = 0;
  int received = 0;
  // Each round sends at most one block and drains all that arrived; the loop ends once this side
  // sent kBlocksEach and received the peer's kBlocksEach.
  while (sent < kBlocksEach || received < kBlocksEach) {
    if (sent < kBlocksEach) {
      PooledBlock block = MakeFilledBlock(kExchangeSizes[sent % std::size(kExchangeSizes)]);
      std::lock_guard<std::mutex> hold(outbox->lock);
      outbox->blocks.push_back(block);
      ++sent;
    }
    std::deque<PooledBlock> arrived;
    {
      std::lock_guard<std::mutex> hold(inbox->lock);
      arrived.swap(inbox->blocks);
    }
    for (const PooledBlock& block : arrived) {
      if (!IsIntact(block))
        ++*broken;
      // Freed on the receiving thread, so the block joins this thread's cache, not the allocating
      // one's.
      block.deleter(block.data);
    }
    received += static_cast<int>(arrived.size());
    // Yields only when nothing is left to send and nothing arrived.
    if (arrived.empty() && sent == kBlocksEach)
      std::this_thread::yield();
  }
}

TEST(MemoryPoolTest, BlocksFreedOnAnotherThreadAreReusedIntact) {
  Mailbox to_a, to_b;
  std::atomic<int> broken{0};
  pthread_t a, b;
  // Each thread's outbox is the other's inbox.
  ASSERT_TRUE(base::PlatformThread::Create(0, base::BindOnce(&ExchangeBlocks, &to_b, &to_a, &broken), &a));
  ASSERT_TRUE(base::PlatformThread::Create(0, base::BindOnce(&ExchangeBlocks, &to_a, &to_b, &broken), &b));
  base::PlatformThread::Join(a);
  base::PlatformThread::Join(b);
  EXPECT_EQ(broken.load(), 0);
}

void WriteIntoAReleasedBlock() {
  PooledBlock pooled = PooledAllocate(1024);
  pooled.deleter(pooled.data);
  // Offset 100 is past the link word, inside the poisoned body; volatile keeps the store from
  // being dropped.
  static_cast<volatile uint8_t*>(pooled.data)[100] = 1;
}

// A released block's body is poisoned until it is handed out again, in
// either compiler's AddressSanitizer build.
TEST(MemoryPoolDeathTest, AWriteIntoAReleasedBlockIsReported) {
  if (!base::test::kAddressSanitizerBuild)
    GTEST_SKIP() << "needs AddressSanitizer";
  // Runs on an SDK thread so the 1024 bytes come from a pool class and are poisoned, not freed.
  EXPECT_DEATH(RunOnSdkThread(base::BindOnce(&WriteIntoAReleasedBlock)), "use-after-poison");
}

}  // namespace
}  // namespace tamrel
