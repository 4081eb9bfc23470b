#include "tamrel_base/core/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tamrel {

namespace {

// Release on every move and acquire on every read of a total: a side that sees
// the other's total also sees the bytes that total covers as copied. Each
// total has one writer (its side of the ring), so a move needs no locked add.
class AtomicRingBufferPosition final : public RingBufferPosition {
 public:
  uint64_t GetReadPosition() const override { return read_.load(std::memory_order_acquire); }
  void SetReadPosition(uint64_t total) override { read_.store(total, std::memory_order_release); }
  void AdvanceReadPosition(uint64_t count) override {
    read_.store(read_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }
  uint64_t GetWritePosition() const override { return write_.load(std::memory_order_acquire); }
  void SetWritePosition(uint64_t total) override {
    write_.store(total, std::memory_order_release);
  }
  void AdvanceWritePosition(uint64_t count) override {
    write_.store(write_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }

 private:
  // On separate cache lines: each side writes its own total on every call.
  alignas(64) std::atomic<uint64_t> read_{0};
  alignas(64) std::atomic<uint64_t> write_{0};
};

uint32_t Readable(uint64_t write_total, uint64_t read_total, uint32_t capacity) {
  if (write_total < read_total)
    return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(write_total - read_total, capacity));
}

}  // namespace

RingBuffer::RingBuffer(uint32_t element_size, uint32_t element_count)
    : element_size_(element_size),
      data_(new (std::nothrow) uint8_t[size_t{element_size} * element_count]),
      capacity_(data_ && element_size > 0 ? element_count : 0),
      position_(std::make_unique<AtomicRingBufferPosition>()) {}

RingBuffer::~RingBuffer() = default;

uint32_t RingBuffer::Write(const void* data, uint32_t count) {
  if (!data || count == 0 || capacity_ == 0)
    return 0;
  const uint64_t write_total = position_->GetWritePosition();
  const uint32_t readable = Readable(write_total, position_->GetReadPosition(), capacity_);
  const uint32_t n = std::min(capacity_ - readable, count);
  if (n == 0)
    return 0;  // a spinning side leaves the other's cache line alone
  CopyIn(write_total % capacity_, static_cast<const uint8_t*>(data), n);
  position_->AdvanceWritePosition(n);
  return n;
}

uint32_t RingBuffer::Read(void* out, uint32_t count) {
  if (!out || count == 0 || capacity_ == 0)
    return 0;
  const uint64_t read_total = position_->GetReadPosition();
  const uint32_t n = std::min(Readable(position_->GetWritePosition(), read_total, capacity_), count);
  if (n == 0)
    return 0;
  CopyOut(read_total % capacity_, static_cast<uint8_t*>(out), n);
  position_->AdvanceReadPosition(n);
  return n;
}

uint32_t RingBuffer::ReadableSize() const {
  return Readable(position_->GetWritePosition(), position_->GetReadPosition(), capacity_);
}

void RingBuffer::Clear() {
  position_->SetReadPosition(0);
  position_->SetWritePosition(0);
}

void RingBuffer::CopyIn(uint64_t index, const uint8_t* from, uint32_t count) {
  const uint32_t first = std::min<uint32_t>(count, capacity_ - static_cast<uint32_t>(index));
  std::memcpy(data_.get() + index * element_size_, from, size_t{first} * element_size_);
  std::memcpy(data_.get(), from + size_t{first} * element_size_,
              size_t{count - first} * element_size_);
}

void RingBuffer::CopyOut(uint64_t index, uint8_t* to, uint32_t count) const {
  const uint32_t first = std::min<uint32_t>(count, capacity_ - static_cast<uint32_t>(index));
  std::memcpy(to, data_.get() + index * element_size_, size_t{first} * element_size_);
  std::memcpy(to + size_t{first} * element_size_, data_.get(),
              size_t{count - first} * element_size_);
}

}  // namespace tamrel
