/*
 * Hands out byte blocks from fixed size classes, each class with a per-thread cache and one shared
 * pool of parked batches. PooledAllocate picks a class and takes from the calling thread's
 * ThreadCache, which refills from its SharedPool and then from new[]. The class deleter puts a
 * freed block into the freeing thread's cache, whose overflow goes to the SharedPool in batches of
 * the cache limit. t_caches and each SizeClass's slot must agree: GetThreadCache sets both, and
 * the exit hook clears the pointer, marks the class torn down and destroys the cache.
 */
#include "tamrel_base/core/memory_pool.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "platform/base/threading/thread_biz_id.h"

// The interface header turns these into no-ops outside AddressSanitizer, and
// knows how each compiler announces it (clang only through __has_feature).
#include <sanitizer/asan_interface.h>
// The first pointer-sized word stays addressable because it holds the free-list link that
// BlockList reads and writes while the block is free.
#define POISON_BLOCK_BODY(block, size) \
  ASAN_POISON_MEMORY_REGION((block) + sizeof(uint8_t*), (size) - sizeof(uint8_t*))
#define UNPOISON_BLOCK(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)

namespace tamrel {

namespace {

// thread_cache_limit bounds each of a ThreadCache's two lists and is the size of each batch a
// cache parks; batch_limit bounds how many batches the class's SharedPool keeps.
struct SizeClassSpec {
  size_t block_size;
  size_t thread_cache_limit;
  size_t batch_limit;
};

constexpr SizeClassSpec kSizeClassSpecs[] = {
    {128, 128, 144},   {256, 96, 144},   {512, 64, 144},    {1024, 64, 32},
    {2048, 64, 32},    {4096, 64, 24},   {16384, 16, 8},    {32768, 8, 8},
    {65536, 4, 8},     {524288, 3, 4},   {1048576, 2, 3},
};
constexpr size_t kSizeClassCount = std::size(kSizeClassSpecs);
// PooledAllocate leaves the 128- and 256-byte classes to direct users.
constexpr size_t kFirstAllocateClass = 2;
// Sizes above this get a plain allocation, and PooledAllocate's class search relies on it to stop
// inside the table.
constexpr size_t kLargestBlock = kSizeClassSpecs[kSizeClassCount - 1].block_size;

// The calling thread's caches, for lookups cheaper than the slots; the slots
// only run the exit hand-over. Bit i of t_torn_down_classes: this thread's
// cache of class i is gone (its exit has begun). Both trivially destructible,
// so they stay readable while other slots' destructors run.
thread_local MemoryPool::ThreadCache* t_caches[kSizeClassCount] = {};
thread_local uint32_t t_torn_down_classes = 0;

// Deleter for plain allocations, which belong to no class.
void ReleasePlain(uint8_t* data) {
  delete[] data;
}

using SizeClasses = std::array<MemoryPool::SizeClass*, kSizeClassCount>;
const SizeClasses& Classes();

// Falls back to GetThreadCache only when the fast pointer is null; that returns null again after
// this thread's teardown of the class, so callers must handle a null cache.
MemoryPool::ThreadCache* CacheOf(size_t index) {
  MemoryPool::ThreadCache* cache = t_caches[index];
  return cache ? cache : MemoryPool::GetThreadCache(Classes()[index]);
}

// After teardown the block cannot join a cache, so it is released outright; null is ignored, so a
// failed pooled allocation can still be passed to its deleter.
void ReturnToClass(size_t index, uint8_t* data) {
  if (!data)
    return;
  if (MemoryPool::ThreadCache* cache = CacheOf(index))
    cache->Return(data);
  else
    delete[] data;
}

// One deleter and one thread-exit hook per class: deleters are plain function
// pointers and must know their class.
template <size_t kIndex>
struct ClassHooks {
  static void Deleter(uint8_t* data) { ReturnToClass(kIndex, data); }
  // Clears the pointer and sets the torn-down bit before deleting, so a deleter or GetThreadCache
  // running later in this thread's exit releases blocks plainly instead of making a new cache.
  static void OnThreadExit(void* cache) {
    t_caches[kIndex] = nullptr;
    t_torn_down_classes |= 1u << kIndex;
    delete static_cast<MemoryPool::ThreadCache*>(cache);
  }
};

// Expands once per index, so class i gets ClassHooks<i>'s deleter and exit hook and the array's
// order matches kSizeClassSpecs.
template <size_t... kIndex>
SizeClasses MakeClasses(std::index_sequence<kIndex...>) {
  return {new MemoryPool::SizeClass(kIndex, kSizeClassSpecs[kIndex].block_size,
                                    kSizeClassSpecs[kIndex].thread_cache_limit,
                                    kSizeClassSpecs[kIndex].batch_limit,
                                    &ClassHooks<kIndex>::Deleter,
                                    &ClassHooks<kIndex>::OnThreadExit)...};
}

const SizeClasses& Classes() {
  // Never destroyed: threads may still free blocks while the process exits.
  static const SizeClasses* const classes =
      new SizeClasses(MakeClasses(std::make_index_sequence<kSizeClassCount>()));
  return *classes;
}

}  // namespace

// The old head goes into the block's first word through memcpy, which needs no alignment; a block
// must be at least a pointer wide.
void MemoryPool::BlockList::Push(uint8_t* block) {
  std::memcpy(block, &head, sizeof(head));
  head = block;
  ++count;
}

uint8_t* MemoryPool::BlockList::Pop() {
  uint8_t* block = head;
  if (block) {
    std::memcpy(&head, block, sizeof(head));
    --count;
  }
  return block;
}

void MemoryPool::BlockList::ReleaseAll() {
  while (uint8_t* block = Pop())
    delete[] block;
}

MemoryPool::SharedPool::SharedPool(size_t batch_limit) : batch_limit_(batch_limit) {}

MemoryPool::SharedPool::~SharedPool() {
  for (BlockList& batch : batches_)
    batch.ReleaseAll();
}

void MemoryPool::SharedPool::PushBatch(BlockList batch) {
  std::vector<BlockList> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    batches_.push_back(batch);
    if (batches_.size() > batch_limit_) {
      const auto keep_from = batches_.end() - static_cast<ptrdiff_t>(batch_limit_ * 3 / 4);
      dropped.assign(batches_.begin(), keep_from);
      batches_.erase(batches_.begin(), keep_from);
    }
  }
  for (BlockList& old : dropped)
    old.ReleaseAll();
}

MemoryPool::BlockList MemoryPool::SharedPool::PopBatch() {
  std::lock_guard<std::mutex> hold(lock_);
  if (batches_.empty())
    return {};
  BlockList batch = batches_.back();
  batches_.pop_back();
  return batch;
}

size_t MemoryPool::SharedPool::batch_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return batches_.size();
}

MemoryPool::ThreadCache::ThreadCache(std::shared_ptr<SharedPool> shared_pool, size_t block_size,
                                     size_t limit)
    : shared_pool_(std::move(shared_pool)), block_size_(block_size), limit_(limit) {}

// Hands over only a full batch: with free 64 and spill 1 at limit 64, 63 blocks move from free to
// spill, those 64 go to the shared pool, and the one left in free is released. Below the limit in
// total, everything is released.
MemoryPool::ThreadCache::~ThreadCache() {
  if (shared_pool_ && free_.count + spill_.count >= limit_) {
    while (spill_.count < limit_)
      spill_.Push(free_.Pop());
    HandOverSpill();
  }
  free_.ReleaseAll();
  spill_.ReleaseAll();
}

// Order: free list, spill list, a parked batch, then new blocks up to the limit. A batch a cache
// parks holds limit blocks, so after refilling one Take leaves limit minus one free; a failed
// new[] stops the fill early, and with no block at all the result is {null, 0}.
MemoryPool::Block MemoryPool::ThreadCache::Take() {
  if (free_.count == 0) [[unlikely]]
    std::swap(free_, spill_);
  if (free_.count == 0) [[unlikely]] {
    if (shared_pool_)
      free_ = shared_pool_->PopBatch();
    while (free_.count < limit_) {
      auto* block = new (std::nothrow) uint8_t[block_size_];
      if (!block)
        break;
      free_.Push(block);
    }
  }
  uint8_t* block = free_.Pop();
  if (!block)
    return {};
  UNPOISON_BLOCK(block, block_size_);
  return {block, block_size_};
}

// The free list fills first; once it holds limit blocks, returns go to spill, and the limit-th
// spilled block sends the whole spill list to the shared pool as one batch.
void MemoryPool::ThreadCache::Return(uint8_t* data) {
  if (!data)
    return;
  POISON_BLOCK_BODY(data, block_size_);
  if (free_.count < limit_) {
    free_.Push(data);
    return;
  }
  spill_.Push(data);
  if (spill_.count >= limit_)
    HandOverSpill();
}

// exchange leaves spill_ empty while the shared pool owns its blocks.
void MemoryPool::ThreadCache::HandOverSpill() {
  if (shared_pool_)
    shared_pool_->PushBatch(std::exchange(spill_, {}));
  else
    spill_.ReleaseAll();
}

MemoryPool::SizeClass::SizeClass(size_t index, size_t block_size, size_t thread_cache_limit,
                                 size_t batch_limit, PooledDeleter deleter,
                                 base::ThreadLocalStorage::TLSDestructorFunc on_thread_exit)
    : index_(index),
      block_size_(block_size),
      thread_cache_limit_(thread_cache_limit),
      batch_limit_(batch_limit),
      deleter_(deleter),
      cache_slot_(on_thread_exit) {}

// Exact match only: 100, or any size between classes, gives null.
MemoryPool::SizeClass* MemoryPool::GetSizeClass(size_t block_size) {
  for (SizeClass* size_class : Classes()) {
    if (size_class->block_size() == block_size)
      return size_class;
  }
  return nullptr;
}

// The class holds its shared pool weakly and each cache holds it strongly, so the pool lives while
// any thread has a cache of the class, and a fresh one is made once all are gone.
MemoryPool::ThreadCache* MemoryPool::GetThreadCache(SizeClass* size_class) {
  if (!size_class)
    return nullptr;
  ThreadCache*& cache = t_caches[size_class->index_];
  if (cache || (t_torn_down_classes & (1u << size_class->index_)))
    return cache;
  std::shared_ptr<SharedPool> shared_pool;
  {
    std::lock_guard<std::mutex> hold(size_class->lock_);
    shared_pool = size_class->shared_pool_.lock();
    if (!shared_pool) {
      shared_pool = std::make_shared<SharedPool>(size_class->batch_limit());
      size_class->shared_pool_ = shared_pool;
    }
  }
  cache = new ThreadCache(std::move(shared_pool), size_class->block_size(),
                          size_class->thread_cache_limit());
  // Registering in the slot is what makes the thread-exit hook run and destroy this cache.
  size_class->cache_slot_.Set(cache);
  return cache;
}

// Example: size 513 starts at index 2 (512 bytes) and stops at index 3 (1024).
PooledBlock PooledAllocate(size_t size) {
  if (size == 0)
    return {};
  if (size > kLargestBlock || !base::IsSdkThread())
    return {new uint8_t[size], &ReleasePlain};
  size_t index = kFirstAllocateClass;
  while (kSizeClassSpecs[index].block_size < size)
    ++index;
  MemoryPool::SizeClass* size_class = Classes()[index];
  MemoryPool::ThreadCache* cache = CacheOf(index);
  // With no cache the block is a fresh class-sized new[] and may be null; its class deleter then
  // releases it with delete[].
  uint8_t* data =
      cache ? cache->Take().data : new (std::nothrow) uint8_t[size_class->block_size()];
  return {data, size_class->deleter()};
}

}  // namespace tamrel
