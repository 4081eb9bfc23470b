// Aligned tensor memory and the allocator interface of the runtime.
//
// fastMalloc takes its block from the malloc hook (hooks.h) and aligns the
// address to NCNN_MALLOC_ALIGN bytes; fastFree gives it back to the free hook.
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

  void* fastMalloc(size_t size) override;
  void fastFree(void* ptr) override;

 private:
  UnlockedPoolAllocator(const UnlockedPoolAllocator&) = delete;
  UnlockedPoolAllocator& operator=(const UnlockedPoolAllocator&) = delete;
  UnlockedPoolAllocatorPrivate* const d;
};

}  // namespace ncnn

#endif  // PLATFORM_NCNN_ALLOCATOR_H_
