// The process-wide pool of byte blocks in eleven size classes (128 bytes to
// 1 MiB), with a cache per thread and class so that SDK threads recycle blocks
// without locking, and a shared pool per class where caches park whole batches.
//
// PooledAllocate(size) gives a block of the smallest fitting class on an SDK
// thread and a plain allocation of exactly `size` bytes elsewhere or above
// 1 MiB; the block must be released only through the deleter it came with.
// Contents are uninitialised. A deleter may run on any thread: the block then
// joins that thread's cache. A failed pooled allocation gives a null data
// pointer; a failed plain one fails as operator new does.
//
// Thread caches belong to their thread (no lock) and hand their blocks back at
// thread exit. Shared pools and size-class records are locked.
#ifndef TAMREL_BASE_CORE_MEMORY_POOL_H_
#define TAMREL_BASE_CORE_MEMORY_POOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/threading/thread_local_storage.h"

namespace tamrel {

using PooledDeleter = void (*)(uint8_t* data);

struct PooledBlock {
  uint8_t* data = nullptr;
  PooledDeleter deleter = nullptr;
};

// Size 0 gives {null, null}.
PooledBlock PooledAllocate(size_t size);

class MemoryPool {
 public:
  struct Block {
    uint8_t* data = nullptr;
    size_t size = 0;
  };

  // Blocks linked through their first word; `count` blocks from `head` on.
  struct BlockList {
    uint8_t* head = nullptr;
    size_t count = 0;

    void Push(uint8_t* block);
    uint8_t* Pop();  // the most recently pushed; null when empty
    void ReleaseAll();
  };

  // The batches one class's thread caches park for each other, newest on top.
  // Any thread; locked.
  class SharedPool {
   public:
    explicit SharedPool(size_t batch_limit);
    ~SharedPool();  // releases every parked block
    SharedPool(const SharedPool&) = delete;
    SharedPool& operator=(const SharedPool&) = delete;

    // Above the limit, the oldest batches are released until at most three
    // quarters of it remain.
    void PushBatch(BlockList batch);
    // The newest batch; an empty list when there is none.
    BlockList PopBatch();
    size_t batch_count() const;

   private:
    const size_t batch_limit_;
    mutable std::mutex lock_;
    std::vector<BlockList> batches_;  // oldest first
  };

  // One thread's blocks of one class. Only that thread touches it; destroying
  // it hands one full batch to the shared pool when it can and releases the
  // rest.
  class ThreadCache {
   public:
    ThreadCache(std::shared_ptr<SharedPool> shared_pool, size_t block_size, size_t limit);
    ~ThreadCache();
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;

    // {null, 0} when the system has no memory left.
    Block Take();
    // `data` must be a block of this cache's size from new[]; null is ignored.
    void Return(uint8_t* data);

    size_t free_count() const { return free_.count; }
    size_t spill_count() const { return spill_.count; }
    SharedPool* shared_pool() const { return shared_pool_.get(); }

   private:
    void HandOverSpill();

    std::shared_ptr<SharedPool> shared_pool_;
    BlockList free_;
    BlockList spill_;
    const size_t block_size_;
    const size_t limit_;
  };

  // A process-wide record per block size, made all together on first use and
  // never destroyed.
  class SizeClass {
   public:
    SizeClass(size_t index, size_t block_size, size_t thread_cache_limit, size_t batch_limit,
              PooledDeleter deleter, base::ThreadLocalStorage::TLSDestructorFunc on_thread_exit);
    SizeClass(const SizeClass&) = delete;
    SizeClass& operator=(const SizeClass&) = delete;

    size_t block_size() const { return block_size_; }
    size_t thread_cache_limit() const { return thread_cache_limit_; }
    size_t batch_limit() const { return batch_limit_; }
    // Returns a block of this class to the freeing thread's cache.
    PooledDeleter deleter() const { return deleter_; }

   private:
    friend class MemoryPool;

    const size_t index_;
    const size_t block_size_;
    const size_t thread_cache_limit_;
    const size_t batch_limit_;
    const PooledDeleter deleter_;
    base::ThreadLocalStorage::Slot cache_slot_;
    std::mutex lock_;  // guards shared_pool_
    std::weak_ptr<SharedPool> shared_pool_;
  };

  // Null for any size that is not a class's block size.
  static SizeClass* GetSizeClass(size_t block_size);
  // The calling thread's cache of the class, made on first use; null once the
  // thread's caches were torn down at its exit.
  static ThreadCache* GetThreadCache(SizeClass* size_class);
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CORE_MEMORY_POOL_H_
