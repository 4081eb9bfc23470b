// The library's byte buffer: a view (offset, length) onto reference-counted
// storage whose block comes from the memory pool. Copies share the storage
// and cost one atomic increment; every writing operation first makes the
// storage exclusive (copy-on-write), so a write never shows in another holder.
//
// One SharedBuffer object is for one thread at a time; storage may be shared
// between threads through their own buffer objects. Bytes a call adds without
// copying them (SetSize, the size constructors) are uninitialised. Append's
// source must not lie inside this buffer. Allocation failure throws
// std::bad_alloc, as operator new does.
#ifndef TAMREL_BASE_CORE_SHARED_BUFFER_H_
#define TAMREL_BASE_CORE_SHARED_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tamrel_base/core/memory_pool.h"

namespace tamrel {

class SharedBuffer {
 public:
  // The bytes behind one or more buffers: `size` bytes in use from the start
  // of a block of `capacity` bytes. Made with reference count 0; owners count
  // themselves in. The default record already holds a 4096-byte block, for
  // callers that grow it directly as an output vector.
  struct Storage {
    Storage();
    explicit Storage(size_t capacity);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Room for `needed` bytes: a new block of max(capacity * 1.5, needed)
    // bytes holding the `size` bytes in use.
    void Grow(size_t needed);

    std::atomic<int32_t> ref_count{0};
    size_t size = 0;
    size_t capacity = 0;
    uint8_t* data = nullptr;
    PooledDeleter deleter = nullptr;
  };

  SharedBuffer() = default;
  SharedBuffer(const SharedBuffer& other);
  SharedBuffer(SharedBuffer&& other) noexcept;
  // Exclusive storage of exactly `size` bytes, all in view; empty for 0.
  explicit SharedBuffer(size_t size);
  // `size` bytes in view, room for max(size, capacity).
  SharedBuffer(size_t size, size_t capacity);
  explicit SharedBuffer(const std::string& bytes);
  SharedBuffer& operator=(SharedBuffer other) noexcept;
  ~SharedBuffer();

  const uint8_t* data() const { return storage_ ? storage_->data + offset_ : nullptr; }
  // Makes the storage exclusive first.
  uint8_t* MutableData();
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  // Room from the view's start.
  size_t capacity() const { return storage_ ? storage_->capacity - offset_ : 0; }

  // Exclusive storage with room for `capacity` bytes from the view's start.
  void MakeWritable(size_t capacity);
  // Growing keeps the bytes in view; shrinking only shortens the view.
  void SetSize(size_t size);
  void Reserve(size_t capacity);
  void Append(const uint8_t* data, size_t count);
  // Replaces the contents with a copy of `count` bytes: shared storage is
  // left to its other holders, exclusive storage is reused and grown to
  // max(1.5 * capacity, count) when too small. The source must not lie inside
  // this buffer.
  void Assign(const uint8_t* data, size_t count);
  // Empties the view; exclusive storage keeps its capacity.
  void Clear();

 private:
  bool IsExclusive() const;
  // Takes `storage` (reference count 0) as this buffer's only storage, with
  // the first `length` bytes in view.
  void Adopt(Storage* storage, size_t length);
  void ReleaseStorage();

  Storage* storage_ = nullptr;
  size_t offset_ = 0;
  size_t length_ = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CORE_SHARED_BUFFER_H_
