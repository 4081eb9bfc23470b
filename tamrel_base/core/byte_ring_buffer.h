// The byte queue between one producer thread and one consumer thread of the
// audio code: Write stores what fits and returns the count, Read takes what is
// there; neither blocks and unread bytes are never overwritten.
//
// One thread may Write while another Reads. Clear and destruction need both
// sides idle. Null pointers and sizes below 1 move nothing. The capacity is
// capped at 10 MiB; a ring whose storage could not be allocated has capacity 0.
#ifndef TAMREL_BASE_CORE_BYTE_RING_BUFFER_H_
#define TAMREL_BASE_CORE_BYTE_RING_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "tamrel_base/core/ring_buffer.h"

namespace tamrel {

class ByteRingBuffer {
 public:
  static constexpr size_t kMaxCapacity = 10485760;

  explicit ByteRingBuffer(size_t capacity);
  ~ByteRingBuffer();
  ByteRingBuffer(const ByteRingBuffer&) = delete;
  ByteRingBuffer& operator=(const ByteRingBuffer&) = delete;

  int Write(const uint8_t* data, int size);
  int Read(uint8_t* out, int size);
  uint32_t Capacity() const { return ring_.Capacity(); }
  uint32_t ReadableSize() const { return ring_.ReadableSize(); }
  void Clear() { ring_.Clear(); }

 private:
  RingBuffer ring_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CORE_BYTE_RING_BUFFER_H_
