/*
 * Hands out aligned memory two ways and pools it. While the allocation hooks are the defaults,
 * fastMalloc sends large requests to anonymous mappings trimmed to a 2 MiB boundary and everything
 * else to the hook malloc. The word just before each returned address holds the mapping's block
 * address with its low bit set, or the hook block's address, and fastFree reads it to pick the
 * release path. Freed mappings go to a small cache bounded in count and bytes. PoolCore keeps
 * blocks handed out and blocks given back, and the two pool allocators differ only in whether its
 * mutex is used.
 */
#include "platform/ncnn/allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "platform/ncnn/hook_allocator.h"
#include "platform/ncnn/hooks.h"

namespace ncnn {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Builds with address or thread sanitizer start with mapping switched off, so every block goes
// through the hook malloc path.
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

// Read on each mapping request; SetNcnnLargeBlockMappingForTesting swaps it.
std::atomic<bool> g_map_large_blocks{kMapLargeBlocks};

// 2 << 20 = 2097152 bytes; mappings are trimmed to start on this boundary.
constexpr uintptr_t kHugePageSize = (uintptr_t)2 << 20;
// Marks fastMalloc's own mapped blocks in the word before the aligned
// address; hook blocks are at least pointer-aligned, so the bit is clear.
constexpr uintptr_t kMappedTag = 1;

}  // namespace

namespace {

// Freed mapped blocks, the most recently freed last.
struct KeptBlocks {
  std::mutex lock;
  // At most kNcnnKeptLargeBlocks mapping bases; only the first count entries are valid, and bytes
  // is the sum of their lengths as read from each block's header.
  unsigned char* base[kNcnnKeptLargeBlocks];
  size_t count = 0;
  size_t bytes = 0;
};

KeptBlocks& Kept() {
  // Never destroyed: blocks may still be freed while the process exits.
  static KeptBlocks* kept = new KeptBlocks;
  return *kept;
}

// Every mapping stores its full length in its first word when mapped, so a base alone is enough to
// size or unmap it.
size_t MappedLength(const unsigned char* base) { return *(const size_t*)base; }

// The kept block that fits `length` most tightly, taken out; null if none.
unsigned char* TakeKept(size_t length) {
  KeptBlocks& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  size_t best = kept.count;
  // A block fits when it is at least length and longer by no more than a quarter of it: for 8 MiB,
  // kept blocks of 8 to 10 MiB qualify and a 12 MiB one does not. Among fits the shortest wins,
  // the earlier one on a tie.
  for (size_t i = 0; i < kept.count; i++) {
    const size_t have = MappedLength(kept.base[i]);
    if (have >= length && have - length <= length / 4 &&
        (best == kept.count || have < MappedLength(kept.base[best]))) {
      best = i;
    }
  }
  if (best == kept.count) return nullptr;
  unsigned char* base = kept.base[best];
  kept.bytes -= MappedLength(base);
  // Closing the gap by shifting keeps the least-recently-freed-first order.
  for (size_t i = best + 1; i < kept.count; i++) kept.base[i - 1] = kept.base[i];
  kept.count--;
  return base;
}

// Keeps `base` (null: nothing) and unmaps the least recently freed blocks
// past the bounds, or all of them when `keep_none`.
void KeepOrUnmap(unsigned char* base, bool keep_none) {
  // At most the freed block or the evicted oldest, plus every kept block, can be collected, hence
  // one slot more than the cache holds.
  unsigned char* gone[kNcnnKeptLargeBlocks + 1];
  size_t gone_count = 0;
  {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    // A block over the byte bound is never kept, and under keep_none the freed block is unmapped
    // too; when the count is full, the oldest makes room.
    if (base && MappedLength(base) <= kNcnnKeptLargeBytes && !keep_none) {
      if (kept.count == kNcnnKeptLargeBlocks) {
        gone[gone_count++] = kept.base[0];
        kept.bytes -= MappedLength(kept.base[0]);
        for (size_t i = 1; i < kept.count; i++) kept.base[i - 1] = kept.base[i];
        kept.count--;
      }
      kept.base[kept.count++] = base;
      kept.bytes += MappedLength(base);
    } else if (base) {
      gone[gone_count++] = base;
    }
    size_t drop = 0;
    // The oldest blocks go first until the total is within kNcnnKeptLargeBytes, or all of them go
    // under keep_none.
    while (drop < kept.count && (keep_none || kept.bytes > kNcnnKeptLargeBytes)) {
      gone[gone_count++] = kept.base[drop];
      kept.bytes -= MappedLength(kept.base[drop]);
      drop++;
    }
    for (size_t i = drop; i < kept.count; i++) kept.base[i - drop] = kept.base[i];
    kept.count -= drop;
  }
  // munmap runs after the lock is released, so other threads can take or keep blocks meanwhile.
  for (size_t i = 0; i < gone_count; i++) munmap(gone[i], MappedLength(gone[i]));
}

}  // namespace

// The returned memory starts NCNN_MALLOC_ALIGN bytes past the mapping's start, whose first word
// holds the mapping length. The result is null when mapping is off, the page size is unknown, or
// size exceeds half the address range, which keeps the rounding below from wrapping.
void* NcnnMapLargeBlock(size_t size) {
  if (!g_map_large_blocks.load(std::memory_order_relaxed)) return nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || size > (size_t)-1 / 2) return nullptr;
  // The mapping's length sits in front of the block.
  const size_t length = alignSize(size + NCNN_MALLOC_ALIGN, (int)page);
  // A reused block may be up to a quarter longer than length; its header already records its real
  // length.
  if (unsigned char* kept = TakeKept(length)) return kept + NCNN_MALLOC_ALIGN;
  // One huge page more than needed, cut down to a 2 MiB boundary: only whole
  // aligned 2 MiB ranges can be backed by a huge page.
  const size_t reserved = length + kHugePageSize;
  // For example, if mmap returns an address 1 MiB past a 2 MiB boundary, base is the next
  // boundary, the first 1 MiB is unmapped, and the 1 MiB left beyond base plus length is unmapped
  // too.
  void* raw = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = (uintptr_t)raw;
  const uintptr_t base = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  if (base > start) munmap(raw, base - start);
  const uintptr_t end = base + length;
  if (start + reserved > end) munmap((void*)end, start + reserved - end);
  // Refused when the kernel has no transparent huge pages: small pages then.
  madvise((void*)base, length, MADV_HUGEPAGE);
  *(size_t*)base = length;
  return (unsigned char*)base + NCNN_MALLOC_ALIGN;
}

// Steps back to the mapping's base and offers it to the cache, which keeps or unmaps it.
void NcnnUnmapLargeBlock(void* block) {
  if (!block) return;
  KeepOrUnmap(static_cast<unsigned char*>(block) - NCNN_MALLOC_ALIGN, false);
}

// Unmaps every cached block, then swaps the flag and returns the previous setting. Blocks already
// handed out keep their tag and are still released through the mapping path.
bool SetNcnnLargeBlockMappingForTesting(bool enabled) {
  KeepOrUnmap(nullptr, true);
  return g_map_large_blocks.exchange(enabled, std::memory_order_relaxed);
}

void* fastMalloc(size_t size) {
  // Room for the stored pointer plus up to NCNN_MALLOC_ALIGN bytes of rounding; the check keeps
  // size + overhead from wrapping.
  const size_t overhead = sizeof(void*) + NCNN_MALLOC_ALIGN;
  if (size > (size_t)-1 - overhead) return nullptr;
  // Hooks of one's own see every block, large ones too.
  if (size >= kNcnnLargeBlockSize && NcnnAllocHooksAreDefault()) {
    // The mapping is asked for NCNN_MALLOC_ALIGN extra bytes, so the tagged word fits just before
    // the returned address, which lies NCNN_MALLOC_ALIGN past the block.
    if (unsigned char* block = static_cast<unsigned char*>(NcnnMapLargeBlock(size + NCNN_MALLOC_ALIGN))) {
      unsigned char* aligned = block + NCNN_MALLOC_ALIGN;
      reinterpret_cast<uintptr_t*>(aligned)[-1] = (uintptr_t)block | kMappedTag;
      return aligned;
    }
  }
  unsigned char* block = static_cast<unsigned char*>(NcnnHookMalloc(size + overhead));
  if (!block) return nullptr;
  // The hook's own block address sits just before the aligned address.
  unsigned char** aligned = alignPtr(reinterpret_cast<unsigned char**>(block) + 1, NCNN_MALLOC_ALIGN);
  aligned[-1] = block;
  return aligned;
}

void fastFree(void* ptr) {
  if (!ptr) return;
  // The low bit of the word before ptr picks the release path, so ptr must have come from
  // fastMalloc.
  const uintptr_t word = static_cast<uintptr_t*>(ptr)[-1];
  if (word & kMappedTag) {
    NcnnUnmapLargeBlock((void*)(word & ~kMappedTag));
    return;
  }
  NcnnHookFree((void*)word);
}

Allocator::~Allocator() = default;

struct PoolBlock {
  size_t size;
  void* ptr;
};

// The bookkeeping shared by both pool allocators; `locked` chooses whether
// the mutex guards it.
class PoolCore {
 public:
  explicit PoolCore(bool locked) : locked_(locked) {}

  // Frees the kept blocks; blocks still handed out are only logged, not freed.
  ~PoolCore() {
    clear();
    if (!payouts_.empty()) {
      NCNN_LOGE("pool allocator destroyed too early");
      for (const PoolBlock& block : payouts_) NCNN_LOGE("%p still in use", block.ptr);
    }
  }

  // Values outside 0 to 1 are logged and ignored; 0.75 is stored as 192.
  void set_size_compare_ratio(float scr) {
    if (scr < 0.f || scr > 1.f) {
      NCNN_LOGE("invalid size compare ratio %f", scr);
      return;
    }
    Guard guard(this);
    size_compare_ratio_ = (unsigned int)(scr * 256);
  }

  void set_size_drop_threshold(size_t threshold) {
    Guard guard(this);
    size_drop_threshold_ = threshold;
  }

  void clear() {
    Guard guard(this);
    for (const PoolBlock& block : budgets_) ncnn::fastFree(block.ptr);
    budgets_.clear();
  }

  size_t kept_bytes() {
    Guard guard(this);
    size_t bytes = 0;
    for (const PoolBlock& block : budgets_) bytes += block.size;
    return bytes;
  }

  void* Malloc(size_t size) {
    Guard guard(this);
    // Best fit among the kept blocks.
    size_t best = budgets_.size();
    size_t smallest = 0;
    size_t largest = 0;
    for (size_t i = 0; i < budgets_.size(); i++) {
      const size_t bs = budgets_[i].size;
      // A kept block fits when it is at least size and its ratio share is at most size: with 192,
      // a request of 300 takes a kept 400-byte block (400*192>>8 = 300) but not a 404-byte one
      // (303).
      if (bs >= size && ((bs * size_compare_ratio_) >> 8) <= size) {
        if (best == budgets_.size() || bs < budgets_[best].size) best = i;
      }
      // smallest and largest start at index 0 and are used only when the kept list is non-empty.
      if (bs < budgets_[smallest].size) smallest = i;
      if (bs > budgets_[largest].size) largest = i;
    }
    try {
      // Room for the new payout first, so recording it cannot fail.
      if (payouts_.size() == payouts_.capacity()) payouts_.reserve(payouts_.size() * 2 + 8);
      if (best != budgets_.size()) {
        PoolBlock block = budgets_[best];
        budgets_.erase(budgets_.begin() + best);
        payouts_.push_back(block);
        return block.ptr;
      }
      // With no fit and the kept list at the threshold, one block is freed: the smallest when even
      // the largest is too small, the largest when even the smallest is too big, none when the
      // request falls between.
      if (!budgets_.empty() && budgets_.size() >= size_drop_threshold_) {
        size_t drop = budgets_.size();
        if (budgets_[largest].size < size) {
          drop = smallest;
        } else if (budgets_[smallest].size > size) {
          drop = largest;
        }
        if (drop != budgets_.size()) {
          ncnn::fastFree(budgets_[drop].ptr);
          budgets_.erase(budgets_.begin() + drop);
        }
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    // A failed fastMalloc records nothing and returns null.
    void* ptr = ncnn::fastMalloc(size);
    if (ptr) payouts_.push_back(PoolBlock{size, ptr});
    return ptr;
  }

  void Free(void* ptr) {
    if (!ptr) return;
    Guard guard(this);
    // Searches the handed-out list by address; the block moves to the kept list, or is freed
    // outright if that list cannot grow.
    for (size_t i = 0; i < payouts_.size(); i++) {
      if (payouts_[i].ptr != ptr) continue;
      PoolBlock block = payouts_[i];
      payouts_.erase(payouts_.begin() + i);
      try {
        budgets_.push_back(block);
      } catch (const std::bad_alloc&) {
        ncnn::fastFree(block.ptr);
      }
      return;
    }
    // An address this pool never served is logged and still released with fastFree.
    NCNN_LOGE("pool allocator got a block it did not serve %p", ptr);
    ncnn::fastFree(ptr);
  }

 private:
  // Locks for its scope only when the core was built locked, so one code path serves both
  // allocators.
  class Guard {
   public:
    explicit Guard(PoolCore* core) : core_(core) {
      if (core_->locked_) core_->lock_.lock();
    }
    ~Guard() {
      if (core_->locked_) core_->lock_.unlock();
    }

   private:
    PoolCore* core_;
  };

  const bool locked_;
  std::mutex lock_;
  unsigned int size_compare_ratio_ = 192;  // 0.75 in 1/256 units
  size_t size_drop_threshold_ = 10;
  // budgets_ holds blocks given back and kept for reuse, payouts_ blocks now handed out, each with
  // the size it was first allocated at.
  HookVector<PoolBlock> budgets_;
  HookVector<PoolBlock> payouts_;
};

class PoolAllocatorPrivate : public PoolCore {
 public:
  PoolAllocatorPrivate() : PoolCore(true) {}
};

class UnlockedPoolAllocatorPrivate : public PoolCore {
 public:
  UnlockedPoolAllocatorPrivate() : PoolCore(false) {}
};

// The bookkeeping lives in a hook block too; without one the allocator
// degrades to plain fastMalloc and fastFree.
PoolAllocator::PoolAllocator() : d(NewInHookBlock<PoolAllocatorPrivate>()) {}
// Every method checks d, so without bookkeeping clear does nothing and kept_bytes is 0.
PoolAllocator::~PoolAllocator() { DeleteInHookBlock(d); }
void PoolAllocator::set_size_compare_ratio(float scr) {
  if (d) d->set_size_compare_ratio(scr);
}
void PoolAllocator::set_size_drop_threshold(size_t threshold) {
  if (d) d->set_size_drop_threshold(threshold);
}
void PoolAllocator::clear() {
  if (d) d->clear();
}
size_t PoolAllocator::kept_bytes() const { return d ? d->kept_bytes() : 0; }
void* PoolAllocator::fastMalloc(size_t size) { return d ? d->Malloc(size) : ncnn::fastMalloc(size); }
// Both branches are void, so the conditional serves as an if.
void PoolAllocator::fastFree(void* ptr) { d ? d->Free(ptr) : ncnn::fastFree(ptr); }

UnlockedPoolAllocator::UnlockedPoolAllocator() : d(NewInHookBlock<UnlockedPoolAllocatorPrivate>()) {}
UnlockedPoolAllocator::~UnlockedPoolAllocator() { DeleteInHookBlock(d); }
void UnlockedPoolAllocator::set_size_compare_ratio(float scr) {
  if (d) d->set_size_compare_ratio(scr);
}
void UnlockedPoolAllocator::set_size_drop_threshold(size_t threshold) {
  if (d) d->set_size_drop_threshold(threshold);
}
void UnlockedPoolAllocator::clear() {
  if (d) d->clear();
}
size_t UnlockedPoolAllocator::kept_bytes() const { return d ? d->kept_bytes() : 0; }
void* UnlockedPoolAllocator::fastMalloc(size_t size) { return d ? d->Malloc(size) : ncnn::fastMalloc(size); }
void UnlockedPoolAllocator::fastFree(void* ptr) { d ? d->Free(ptr) : ncnn::fastFree(ptr); }

}  // namespace ncnn
