// A fixed-capacity ring of fixed-size elements between one producer thread and
// one consumer thread. Neither side blocks: the producer writes what fits, the
// consumer reads what is there, and unread data is never overwritten.
//
// Write may run on one thread while Read runs on another; each side moves
// only its own running total, after its copy. Several producers or consumers
// need an outside lock. Clear and destruction need both sides idle.
// A ring whose storage could not be allocated has capacity 0 and moves
// nothing.
#ifndef TAMREL_BASE_CORE_RING_BUFFER_H_
#define TAMREL_BASE_CORE_RING_BUFFER_H_

#include <atomic>
#include <cstdint>
#include <memory>

namespace tamrel {

// The read and write positions of a ring as running totals of elements since
// the last clear. Each total is moved only by its own side of the ring.
class RingBufferPosition {
 public:
  virtual ~RingBufferPosition() = default;
  virtual uint64_t GetReadPosition() const = 0;
  virtual void SetReadPosition(uint64_t total) = 0;
  virtual void AdvanceReadPosition(uint64_t count) = 0;
  virtual uint64_t GetWritePosition() const = 0;
  virtual void SetWritePosition(uint64_t total) = 0;
  virtual void AdvanceWritePosition(uint64_t count) = 0;
};

class RingBuffer {
 public:
  RingBuffer(uint32_t element_size, uint32_t element_count);
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Producer side. Copies min(count, writable) elements; returns that count.
  uint32_t Write(const void* data, uint32_t count);
  // Consumer side. Copies min(count, readable) elements; returns that count.
  uint32_t Read(void* out, uint32_t count);

  uint32_t Capacity() const { return capacity_; }
  uint32_t ReadableSize() const;
  // Both sides idle: the read total goes to 0 first, then the write total.
  void Clear();

 private:
  // Copy `count` elements into or out of the ring from element `index` on,
  // going on at the ring's start when its end is reached.
  void CopyIn(uint64_t index, const uint8_t* from, uint32_t count);
  void CopyOut(uint64_t index, uint8_t* to, uint32_t count) const;

  const uint32_t element_size_;
  std::unique_ptr<uint8_t[]> data_;
  uint32_t capacity_;
  std::unique_ptr<RingBufferPosition> position_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CORE_RING_BUFFER_H_
