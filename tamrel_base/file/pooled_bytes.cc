/*
 * Implements the move-only owner of one pool block. Moves hand over the block, size and capacity
 * and leave the source empty. Release gives the block back through its deleter and zeroes the
 * record, and the destructor and move assignment call it before anything else.
 */
#include "tamrel_base/file/pooled_bytes.h"

#include <cstring>
#include <utility>

#include "platform/base/check.h"

namespace tamrel {

PooledBytes::PooledBytes(PooledBytes&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      block_(std::exchange(other.block_, PooledBlock())) {}

PooledBytes& PooledBytes::operator=(PooledBytes&& other) noexcept {
  // The self-move check keeps Release from freeing the block that is about to be taken over.
  if (this != &other) {
    Release();
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    block_ = std::exchange(other.block_, PooledBlock());
  }
  return *this;
}

PooledBytes::~PooledBytes() {
  Release();
}

PooledBytes PooledBytes::Allocate(size_t size) {
  PooledBytes bytes;
  bytes.block_ = PooledAllocate(size);
  // A zero-size or failed allocation leaves data null, so size and capacity stay 0.
  if (bytes.block_.data) {
    bytes.size_ = size;
    bytes.capacity_ = size;
  }
  return bytes;
}

PooledBytes PooledBytes::CopyOf(std::span<const uint8_t> source) {
  PooledBytes bytes = Allocate(source.size());
  if (bytes.data())
    std::memcpy(bytes.data(), source.data(), source.size());
  return bytes;
}

void PooledBytes::set_size(uint64_t size) {
  // set_size only shrinks or regrows within the block. It never reallocates, so going past
  // capacity stops the process.
  CHECK(size <= capacity_);
  size_ = size;
}

void PooledBytes::Release() {
  if (block_.data && block_.deleter)
    block_.deleter(block_.data);
  block_ = PooledBlock();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tamrel
