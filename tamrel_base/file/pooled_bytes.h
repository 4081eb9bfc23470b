// PooledBytes: a movable record owning one block from PooledAllocate
// (tamrel_base/core/memory_pool.h) with its size in use and its capacity. The
// destructor hands the block back through its deleter, on whatever thread the
// record dies. A record with null data holds nothing (size and capacity 0).
// Not thread-safe: one holder at a time.
#ifndef TAMREL_BASE_FILE_POOLED_BYTES_H_
#define TAMREL_BASE_FILE_POOLED_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "tamrel_base/core/memory_pool.h"

namespace tamrel {

class PooledBytes {
 public:
  PooledBytes() = default;
  PooledBytes(PooledBytes&& other) noexcept;
  PooledBytes& operator=(PooledBytes&& other) noexcept;
  PooledBytes(const PooledBytes&) = delete;
  PooledBytes& operator=(const PooledBytes&) = delete;
  ~PooledBytes();

  // `size` uninitialised bytes, size and capacity equal; empty for 0 or when
  // the pool has no block to give.
  static PooledBytes Allocate(size_t size);
  // A copy of `bytes` of exactly their length.
  static PooledBytes CopyOf(std::span<const uint8_t> bytes);

  uint8_t* data() const { return block_.data; }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> bytes() const { return {block_.data, static_cast<size_t>(size_)}; }
  // `size` must not exceed capacity().
  void set_size(uint64_t size);

 private:
  void Release();

  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  PooledBlock block_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FILE_POOLED_BYTES_H_
