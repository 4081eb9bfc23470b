/*
 * Gives RingBuffer a signed-size interface: sizes below 1 return 0 without touching the ring.
 */
#include "tamrel_base/core/byte_ring_buffer.h"

#include <algorithm>

namespace tamrel {

ByteRingBuffer::ByteRingBuffer(size_t capacity)
    : ring_(1, static_cast<uint32_t>(std::min(capacity, kMaxCapacity))) {}

ByteRingBuffer::~ByteRingBuffer() = default;

int ByteRingBuffer::Write(const uint8_t* data, int size) {
  return size < 1 ? 0 : static_cast<int>(ring_.Write(data, static_cast<uint32_t>(size)));
}

int ByteRingBuffer::Read(uint8_t* out, int size) {
  return size < 1 ? 0 : static_cast<int>(ring_.Read(out, static_cast<uint32_t>(size)));
}

}  // namespace tamrel
