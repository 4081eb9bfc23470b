// Aligned tensor memory and the allocator interface of the runtime.
//
// fastMalloc takes its block from the malloc hook (hooks.h) and aligns the
// address to NCNN_MALLOC_ALIGN bytes; fastFree gives it back to the free hook.
// On the default hooks, a block of kNcnnLargeBlockSize bytes or more gets a
// mapping of its own instead (NcnnMapLargeBlock).
// An Allocator serves the blocks of tensors created with it; it must outlive
// every tensor it served. PoolAllocator is safe from any thread;
// UnlockedPoolAllocator belongs to one thread at a time.
#ifndef PLATFORM_NCNN_ALLOCATOR_H_
#define PLATFORM_NCNN_ALLOCATOR_H_

#include <stddef.h>
#include <stdint.h>

namespace ncnn {

#define NCNN_MALLOC_ALIGN 64

template <typename T>
static inline T* alignPtr(T* ptr, int n = (int)sizeof(T)) {
  return (T*)(((uintptr_t)ptr + n - 1) & -(uintptr_t)n);
}

static inline size_t alignSize(size_t sz, int n) { return (sz + n - 1) & -(size_t)n; }

// Null on failure (or when size cannot be served).
void* fastMalloc(size_t size);
void fastFree(void* ptr);

// Large blocks: a fresh one is faulted in page by page on first touch, which
// costs far more with 4 KiB pages than with transparent huge pages; and a
// block from the heap is faulted in again or not at the heap trimming's
// whim. So the runtime maps such blocks itself: 2 MiB-aligned, huge pages
// asked for (a hint: without them the block works with small pages). A freed
// block is kept for the next request it fits (at most a quarter larger), so
// a network whose blobs keep their sizes from run to run, each run with
// pools of its own, faults its blocks in once; the least recently freed go
// back to the kernel past kNcnnKeptLargeBlocks blocks or kNcnnKeptLargeBytes
// bytes. Hooks of one's own keep seeing every block; they may serve their
// large ones through the same pair.
static const size_t kNcnnLargeBlockSize = (size_t)2 << 20;
static const size_t kNcnnKeptLargeBlocks = 8;
static const size_t kNcnnKeptLargeBytes = (size_t)32 << 20;

// A block of `size` bytes, NCNN_MALLOC_ALIGN-aligned, in a mapping of its
// own (a kept one when one fits); null when mapping is off or fails (the
// caller takes the heap then). Any thread.
void* NcnnMapLargeBlock(size_t size);
// Keeps a block of NcnnMapLargeBlock for reuse or unmaps it; null is ignored.
void NcnnUnmapLargeBlock(void* block);
// Mapping is on, except in sanitizer builds, where large blocks stay on the
// heap so that AddressSanitizer checks their bounds. Tests switch it, which
// unmaps the kept blocks; returns the setting it replaced.
bool SetNcnnLargeBlockMappingForTesting(bool enabled);

// Atomic add on a reference count; returns the old value.
static inline int NCNN_XADD(int* addr, int delta) {
  return __atomic_fetch_add(addr, delta, __ATOMIC_ACQ_REL);
}

class Allocator {
 public:
  virtual ~Allocator();
  virtual void* fastMalloc(size_t size) = 0;
  virtual void fastFree(void* ptr) = 0;
};

class PoolAllocatorPrivate;

// Keeps freed blocks for reuse. A request takes the smallest kept block that
// is large enough and not too large: size >= block size x size compare ratio
// (default 0.75; 0 accepts any larger block). When nothing fits and at least
// size drop threshold blocks are kept (default 10), one kept block goes back
// to the heap first: the smallest when all are too small, the largest when
// all are too large.
class PoolAllocator : public Allocator {
 public:
  PoolAllocator();
  ~PoolAllocator() override;

  void set_size_compare_ratio(float scr);  // in [0, 1]
  void set_size_drop_threshold(size_t threshold);
  // Returns the kept blocks to the heap.
  void clear();
  // The bytes of the kept blocks (those not handed out).
  size_t kept_bytes() const;

  void* fastMalloc(size_t size) override;
  void fastFree(void* ptr) override;

 private:
  PoolAllocator(const PoolAllocator&) = delete;
  PoolAllocator& operator=(const PoolAllocator&) = delete;
  PoolAllocatorPrivate* const d;
};

class UnlockedPoolAllocatorPrivate;

// PoolAllocator without the lock, for one thread at a time.
class UnlockedPoolAllocator : public Allocator {
 public:
  UnlockedPoolAllocator();
  ~UnlockedPoolAllocator() override;

  void set_size_compare_ratio(float scr);
  void set_size_drop_threshold(size_t threshold);
  void clear();
  size_t kept_bytes() const;

  void* fastMalloc(size_t size) override;
  void fastFree(void* ptr) override;

 private:
  UnlockedPoolAllocator(const UnlockedPoolAllocator&) = delete;
  UnlockedPoolAllocator& operator=(const UnlockedPoolAllocator&) = delete;
  UnlockedPoolAllocatorPrivate* const d;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_ALLOCATOR_H_
