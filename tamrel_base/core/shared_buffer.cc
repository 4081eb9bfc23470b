/*
 * SharedBuffer is a view, an offset and length, into a reference-counted Storage whose bytes come
 * from PooledAllocate. Copies share the Storage; each writing method first makes it exclusive,
 * copying the viewed bytes into a new Storage when others hold it. Storage::size marks how many
 * bytes a Grow carries over, so methods set it before growing to choose what survives a
 * reallocation.
 */
#include "tamrel_base/core/shared_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tamrel {

namespace {

// A null pooled block becomes bad_alloc; size 0 gives a null block, which is no error and which
// Storage never passes to a deleter.
PooledBlock AllocateOrThrow(size_t size) {
  PooledBlock block = PooledAllocate(size);
  if (size > 0 && !block.data)
    throw std::bad_alloc();
  return block;
}

}  // namespace

SharedBuffer::Storage::Storage() : Storage(4096) {}

SharedBuffer::Storage::Storage(size_t capacity) : capacity(capacity) {
  PooledBlock block = AllocateOrThrow(capacity);
  data = block.data;
  deleter = block.deleter;
}

SharedBuffer::Storage::~Storage() {
  if (data)
    deleter(data);
}

// Grows by half at least: capacity 4096 needing 5000 becomes max(6144, 5000) = 6144. Only the
// first size bytes are copied.
void SharedBuffer::Storage::Grow(size_t needed) {
  if (capacity >= needed)
    return;
  const size_t new_capacity = std::max(capacity + capacity / 2, needed);
  PooledBlock block = AllocateOrThrow(new_capacity);
  if (size > 0)
    std::memcpy(block.data, data, size);
  if (data)
    deleter(data);
  data = block.data;
  deleter = block.deleter;
  capacity = new_capacity;
}

SharedBuffer::SharedBuffer(const SharedBuffer& other)
    : storage_(other.storage_), offset_(other.offset_), length_(other.length_) {
  // Relaxed is enough: the new reference comes from one already held.
  if (storage_)
    storage_->ref_count.fetch_add(1, std::memory_order_relaxed);
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)),
      offset_(std::exchange(other.offset_, 0)),
      length_(std::exchange(other.length_, 0)) {}

SharedBuffer::SharedBuffer(size_t size) : SharedBuffer(size, size) {}

SharedBuffer::SharedBuffer(size_t size, size_t capacity) {
  if (size > 0 || capacity > 0)
    Adopt(new Storage(std::max(size, capacity)), size);
}

SharedBuffer::SharedBuffer(const std::string& bytes) {
  Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Taken by value: the old storage leaves with other and is released in its destructor.
SharedBuffer& SharedBuffer::operator=(SharedBuffer other) noexcept {
  std::swap(storage_, other.storage_);
  std::swap(offset_, other.offset_);
  std::swap(length_, other.length_);
  return *this;
}

SharedBuffer::~SharedBuffer() {
  ReleaseStorage();
}

uint8_t* SharedBuffer::MutableData() {
  MakeWritable(length_);
  return storage_ ? storage_->data + offset_ : nullptr;
}

void SharedBuffer::MakeWritable(size_t capacity) {
  // Nothing to do when exclusive with enough room, or when nothing is held and nothing is asked
  // for.
  if (storage_ ? IsExclusive() && this->capacity() >= capacity : capacity == 0)
    return;
  // A view longer than the request still fits: length 1000 with capacity 800 gives max(1200, 1000)
  // = 1200.
  const size_t block = length_ > capacity ? std::max(capacity + capacity / 2, length_) : capacity;
  auto* fresh = new Storage(block);
  if (length_ > 0)
    std::memcpy(fresh->data, data(), length_);
  ReleaseStorage();
  Adopt(fresh, length_);
}

void SharedBuffer::SetSize(size_t size) {
  if (!storage_) {
    if (size > 0)
      Adopt(new Storage(size), size);
    return;
  }
  if (size > length_) {
    // Exclusive storage grows in place by half its capacity at least, so that
    // repeated small growth stays linear.
    if (!IsExclusive())
      MakeWritable(std::max(size, capacity()));
    // Bytes already written into reserved room move with the block.
    if (offset_ + size > storage_->capacity)
      storage_->size = storage_->capacity;
    storage_->Grow(offset_ + size);
    storage_->size = offset_ + size;
  }
  // Shrinking only shortens the view; the storage keeps its bytes.
  length_ = size;
}

void SharedBuffer::Reserve(size_t capacity) {
  if (storage_) {
    if (this->capacity() < capacity)
      MakeWritable(capacity);
  } else if (capacity > 0) {
    Adopt(new Storage(capacity), 0);
  }
}

void SharedBuffer::Append(const uint8_t* data, size_t count) {
  if (!storage_) {
    if (count > 0) {
      Adopt(new Storage(count), count);
      std::memcpy(storage_->data, data, count);
    }
    return;
  }
  if (!IsExclusive())
    MakeWritable(std::max(length_ + count, capacity()));
  storage_->size = offset_ + length_;  // bytes after the view are dropped
  storage_->Grow(storage_->size + count);
  if (count > 0)
    std::memcpy(storage_->data + storage_->size, data, count);
  storage_->size += count;
  length_ += count;
}

void SharedBuffer::Assign(const uint8_t* data, size_t count) {
  if (storage_ && IsExclusive()) {
    storage_->size = 0;  // nothing to keep if the block must grow
    storage_->Grow(count);
  } else {
    ReleaseStorage();
    // With shared storage released and nothing to copy, the buffer holds no storage.
    if (count == 0) {
      offset_ = 0;
      length_ = 0;
      return;
    }
    Adopt(new Storage(count), count);
  }
  if (count > 0)
    std::memcpy(storage_->data, data, count);
  storage_->size = count;
  offset_ = 0;
  length_ = count;
}

void SharedBuffer::Clear() {
  if (!storage_)
    return;
  if (IsExclusive()) {
    storage_->size = 0;
  } else {
    // Other holders keep the old bytes; this one gets an empty block of the same capacity, made
    // before the release while capacity() is still readable.
    auto* fresh = new Storage(capacity());
    ReleaseStorage();
    Adopt(fresh, 0);
  }
  offset_ = 0;
  length_ = 0;
}

bool SharedBuffer::IsExclusive() const {
  // Acquire: other holders' last reads of the bytes come before our writes.
  return storage_->ref_count.load(std::memory_order_acquire) == 1;
}

// Any previous storage must already be released; the view restarts at offset 0.
void SharedBuffer::Adopt(Storage* storage, size_t length) {
  storage->ref_count.store(1, std::memory_order_relaxed);
  storage->size = length;
  storage_ = storage;
  offset_ = 0;
  length_ = length;
}

void SharedBuffer::ReleaseStorage() {
  // The release half orders this holder's uses before a delete elsewhere; the acquire half lets
  // the last holder see every other holder's uses before it deletes.
  if (storage_ && storage_->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete storage_;
  storage_ = nullptr;
}

}  // namespace tamrel
