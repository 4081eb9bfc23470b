/*
 * Keeps a first-in, first-out queue in one calloc'd block, addressed by the element indices
 * read_pos and write_pos plus a wrap flag; the readable and free counts are derived from these.
 * Writes copy in at write_pos, in two pieces when they pass the end, and then set wrap. Reads copy
 * out or point into the storage, then advance through RuvoRingBuffer_MoveReadPtr, which clears
 * wrap when the reader passes the end. The audio read and write keep underrun and overrun states
 * so that only a change is logged.
 */
#include "src/common/ruvo_ring_buffer.h"

#include <string.h>

#include <algorithm>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"

struct RuvoRingBuffer {
  // Positions run from 0 to element_count inclusive; a position at element_count is carried to 0
  // by the next write or nonzero read move.
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  // 1 while the writer has passed the end and the reader has not, so write_pos <= read_pos; with
  // equal positions 0 means empty and 1 full. With capacity 8, read_pos 6, write_pos 2 and wrap 1,
  // 8 - 6 + 2 = 4 are readable.
  int32_t wrap;
  uint8_t* data;
  int32_t underrun_state;
  int32_t overrun_state;
  // Whether the storage may hold other than zeros: written, or handed out
  // for the caller to read in place. Init then has to clear it; a fresh
  // buffer's storage is zero from calloc.
  bool touched;
};

RuvoRingBuffer* RuvoRingBuffer_Create(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0)
    return nullptr;
  // Calloc leaves the positions, wrap, both states and touched at zero.
  RuvoRingBuffer* buffer =
      static_cast<RuvoRingBuffer*>(RuvoMemory_Calloc(1, sizeof(RuvoRingBuffer)));
  if (!buffer)
    return nullptr;
  buffer->data = static_cast<uint8_t*>(RuvoMemory_Calloc(element_count, element_size));
  if (!buffer->data) {
    RuvoMemory_Free(buffer);
    return nullptr;
  }
  buffer->element_count = element_count;
  buffer->element_size = element_size;
  return buffer;
}

void RuvoRingBuffer_Init(RuvoRingBuffer* buffer) {
  buffer->read_pos = 0;
  buffer->write_pos = 0;
  buffer->wrap = 0;
  buffer->underrun_state = 0;
  buffer->overrun_state = 0;
  // Skips clearing storage never written or handed out, which calloc left zero.
  if (buffer->touched)
    memset(buffer->data, 0, buffer->element_count * buffer->element_size);
  buffer->touched = false;
}

void RuvoRingBuffer_Free(RuvoRingBuffer* buffer) {
  if (!buffer)
    return;
  RuvoMemory_Free(buffer->data);
  RuvoMemory_Free(buffer);
}

size_t RuvoRingBuffer_AvailableRead(const RuvoRingBuffer* buffer) {
  if (!buffer)
    return 0;
  if (buffer->wrap == 0)
    return buffer->write_pos - buffer->read_pos;
  return buffer->element_count - buffer->read_pos + buffer->write_pos;
}

size_t RuvoRingBuffer_AvailableWrite(const RuvoRingBuffer* buffer) {
  if (!buffer)
    return 0;
  return buffer->element_count - RuvoRingBuffer_AvailableRead(buffer);
}

size_t RuvoRingBuffer_Read(RuvoRingBuffer* buffer, void** data_ptr, void* out, size_t count) {
  if (!buffer || !out)
    return 0;
  const size_t size = buffer->element_size;
  const size_t n = std::min(RuvoRingBuffer_AvailableRead(buffer), count);
  const size_t first = buffer->element_count - buffer->read_pos;
  uint8_t* const from = buffer->data + buffer->read_pos * size;
  // The read crosses the end: the elements up to the end come first, then the rest from the start.
  if (n > first) {
    memcpy(out, from, first * size);
    memcpy(static_cast<uint8_t*>(out) + first * size, buffer->data, (n - first) * size);
    if (data_ptr)
      *data_ptr = out;
  } else if (data_ptr) {
    *data_ptr = from;
    buffer->touched = true;
  } else if (n > 0) {
    memcpy(out, from, n * size);
  }
  RuvoRingBuffer_MoveReadPtr(buffer, static_cast<int>(n));
  return n;
}

int RuvoRingBuffer_MoveReadPtr(RuvoRingBuffer* buffer, int count) {
  if (!buffer)
    return 0;
  const int capacity = static_cast<int>(buffer->element_count);
  const int readable = static_cast<int>(RuvoRingBuffer_AvailableRead(buffer));
  const int free_room = capacity - readable;
  // Example with capacity 8, read_pos 6, write_pos 4 and wrap 1: 6 are readable, so a count of 5
  // moves to 11 - 8 = 3 with wrap cleared, leaving 4 - 3 = 1 readable.
  count = std::clamp(count, -free_room, readable);
  int pos = static_cast<int>(buffer->read_pos) + count;
  if (pos > capacity) {
    pos -= capacity;
    buffer->wrap = 0;
  }
  // Moving back before 0 sets wrap: with read_pos 1 and write_pos 3, a count of -3 gives 6, and 8
  // - 6 + 3 = 5 are readable.
  if (pos < 0) {
    pos += capacity;
    buffer->wrap = 1;
  }
  buffer->read_pos = static_cast<size_t>(pos);
  return count;
}

size_t RuvoRingBuffer_ReadAudioData(RuvoRingBuffer* buffer, void* out, size_t count) {
  if (!buffer || !out)
    return 0;
  // A partial read counts as an underrun too.
  const int32_t underrun = RuvoRingBuffer_AvailableRead(buffer) < count ? 1 : 0;
  if (underrun != buffer->underrun_state) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] ringbuffer: data underrun state %d -> %d",
             static_cast<void*>(buffer), buffer->underrun_state, underrun);
    buffer->underrun_state = underrun;
  }
  void* data = nullptr;
  const size_t n = RuvoRingBuffer_Read(buffer, &data, out, count);
  // In the contiguous case `data` points into the storage and is copied out; across the end, Read
  // already filled `out`.
  if (n > 0 && data != out)
    memcpy(out, data, n * buffer->element_size);
  if (n == 0)
    memset(out, 0, count * buffer->element_size);
  return n;
}

size_t RuvoRingBuffer_WriteAudioData(RuvoRingBuffer* buffer, const void* in, size_t count) {
  if (!buffer || !in)
    return 0;
  const size_t free_room = RuvoRingBuffer_AvailableWrite(buffer);
  const int32_t overrun = free_room < count ? 1 : 0;
  if (overrun != buffer->overrun_state) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] ringbuffer: data overrun state %d -> %d",
             static_cast<void*>(buffer), buffer->overrun_state, overrun);
    buffer->overrun_state = overrun;
  }
  const size_t size = buffer->element_size;
  const size_t n = std::min(free_room, count);
  if (n > 0)
    buffer->touched = true;
  const size_t margin = buffer->element_count - buffer->write_pos;
  size_t remaining = n;
  // Since n never exceeds the free room, a write splits only when wrap is 0; with wrap 1 the free
  // room, read_pos - write_pos, fits before the end.
  if (n > margin) {
    memcpy(buffer->data + buffer->write_pos * size, in, margin * size);
    buffer->write_pos = 0;
    buffer->wrap = 1;
    remaining = n - margin;
  }
  memcpy(buffer->data + buffer->write_pos * size,
         static_cast<const uint8_t*>(in) + (n - remaining) * size, remaining * size);
  buffer->write_pos += remaining;
  return n;
}
